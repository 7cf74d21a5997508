#pragma once

#include <QStringList>
#include <QWidget>

namespace pelmar {

class Tween;

// A capsule of text segments of which one is selected: the selected one is a
// green capsule with dark text, the others muted text on the dark ground.
// Options are given by their titles and chosen by index (the caller maps its
// own option values). A click selects its segment and reports it; when the
// selection changes the old segment's fill fades out as the new one's fades
// in, over 0.15 s. A selection that matches no option (-1) lights nothing.
// Segments: Figtree SemiBold 12, 13 pt beside the title, 26 pt high; 3 pt of
// ground around them; a 1 pt hairline edge. 40 % opacity when disabled.
//
//     auto* level = new Segmented({"Light", "Balanced", "Strong"});
//     level->setSelection(1);
//     connect(level, &Segmented::activated, ...);
class Segmented : public QWidget {
    Q_OBJECT
public:
    explicit Segmented(const QStringList& titles, QWidget* parent = nullptr);

    QStringList titles() const { return titles_; }
    int selection() const { return selection_; }
    // Changes the selection (animated once the control is visible); no signal.
    void setSelection(int index);

    // Each segment's rectangle in the widget's coordinates, in option order.
    QList<QRectF> segmentRects() const;
    int segmentAt(QPointF point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user clicked a segment; the selection is already that index.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    int selection_ = -1;
    int previous_ = -1;
    int pressed_ = -1;
    Tween* fade_;
};

}  // namespace pelmar
