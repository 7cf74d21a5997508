#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace pelmar {

class Card;
class PButton;
class PaneChip;
class Segmented;
class VideoEditorModel;

// The export sheet: black at 0.55 over the whole editor window and, in its
// middle, a 440-wide card with one of four faces after the model's export
// state: the form (format, quality, speed), the progress of a running
// export, the result, or the error. A click on the dark part closes the
// sheet unless an export runs. Return and Enter press the face's default
// button (Export, Done, Try again) while the sheet shows; Escape stays the
// editor's (it cancels a running export or closes the sheet).
class ExportOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit ExportOverlay(VideoEditorModel& model, QWidget* parent = nullptr);
    ~ExportOverlay() override;

    static constexpr int cardWidth = 440;

    enum class Face { none, form, running, done, failed };
    Face face() const { return face_; }
    Card* card() const { return card_; }
    // The face's buttons and texts, where the face has them (tests).
    PButton* button(const QString& title) const;
    Segmented* formats() const { return formats_; }
    Segmented* qualities() const { return qualities_; }
    const QList<PaneChip*>& speedChips() const { return speeds_; }
    QLabel* durationText() const { return duration_; }
    QLabel* percentText() const { return percent_; }
    QLabel* detailsText() const { return details_; }
    QLabel* messageText() const { return message_; }
    // What Return does on the current face; false when it has no default.
    bool triggerDefault();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void build(Face face);
    void buildForm(QVBoxLayout* rows);
    void buildRunning(QVBoxLayout* rows);
    void buildDone(QVBoxLayout* rows);
    void buildFailed(QVBoxLayout* rows);
    PButton* addButton(const QString& title, int kind, std::function<void()> action);
    void place();
    // Where the shadow of a card at `card` paints.
    static QRect shadowBounds(const QRect& card);
    static constexpr qreal shadowRadius = 30;
    static constexpr int shadowOffset = 16;

    VideoEditorModel& model_;
    Face face_ = Face::none;
    Card* card_;
    QWidget* content_ = nullptr;
    QRect shadowed_;  // the card's frame as its shadow was last asked to be painted
    bool placing_ = false;
    QList<PButton*> buttons_;
    std::function<void()> defaultAction_;
    QPointer<Segmented> formats_;
    QPointer<Segmented> qualities_;
    QList<PaneChip*> speeds_;
    QPointer<QLabel> duration_;
    QPointer<QLabel> fileName_;
    QPointer<QLabel> percent_;
    QPointer<QWidget> bar_;
    QPointer<QLabel> details_;
    QPointer<QLabel> message_;
    QPointer<QLabel> result_;
};

}  // namespace pelmar
