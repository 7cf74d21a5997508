#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVariantAnimation>
#include <array>

class QLabel;
class QPainter;
class QRect;
class QWidget;

// Pieces the editor's bars are built from.
namespace pelmar::EditorLayout {

// A row of views (4 apart) that scrolls sideways without scroll bars: by the
// wheel (either axis), by dragging it (a drag never clicks what it started
// on), and by the chevrons at its ends. An end that has more to show fades
// out under a chevron. Its owner sets its width, between 110 points and the
// row's own width.
class ScrollingStrip final : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollingStrip(const QList<QWidget*>& views, QWidget* parent = nullptr);

    static constexpr int minimumWidth = 110;
    // The whole row's width.
    int contentWidth() const;
    // Whether there is more to scroll to at the start (left) or the end.
    bool hasMoreBefore() const;
    bool hasMoreAfter() const;
    // The chevron widget at each end (hidden while that end has no more).
    QWidget* end(bool after) const { return ends_[after ? 1 : 0]; }
    // Scrolls, gliding, until `view` shows whole and clear of the fades.
    void reveal(QWidget* view);
    // Scrolls about a width's worth of views towards the end or the start.
    void page(bool forward);
    // Where the glide under way ends, else where the row is.
    int target() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void glideTo(int value);
    void updateEnds();

    std::array<QWidget*, 2> ends_{};
    QVariantAnimation glide_;
    QPointer<QWidget> pressed_;  // what a press on the row went to
    int pressX_ = 0;              // its global x
    int pressValue_ = 0;          // the scroll position then
    bool dragging_ = false;
};

// The ground of the editor's bars: its surface colour with a hairline along
// the bottom edge (`ruleBelow`) or the top edge.
void paintBar(QPainter& painter, const QRect& rect, bool ruleBelow);

// A vertical divider, 1 x 32 points.
QWidget* rule();

// `view` above a small caption, left-aligned: `value` (the label inside
// `view` that holds the number) is set in 13-point bold ink, the caption in
// 11-point muted text.
QWidget* readout(QWidget* view, QLabel* value, const QString& caption);

// A label of `text` in capitals: 11-point bold, muted, letters 0.88 apart.
QLabel* caption(const QString& text);

// `views` in a ScrollingStrip.
ScrollingStrip* scrollingStrip(const QList<QWidget*>& views);

}  // namespace pelmar::EditorLayout
