#pragma once

#include <QImage>
#include <QPainterPath>
#include <QWidget>

namespace pelmar {

// Grid paper behind a window's content: the ground colour with 1 pt lines
// of the faint grid colour every `pitch` points, from the top-left corner.
// Use it as a background (a scroll area's viewport, a page's back).
class GridGround : public QWidget {
    Q_OBJECT
public:
    explicit GridGround(qreal pitch, QWidget* parent = nullptr);
    qreal pitch() const { return pitch_; }

    // The lines for an area of `size`: vertical ones at x = 0, pitch, ... up
    // to the width, horizontal ones at y = 0, pitch, ... up to the height.
    static QPainterPath lines(QSizeF size, qreal pitch);
    // Ground and grid over `rect`, lines counted from `origin`.
    static void paint(QPainter& painter, const QRectF& rect, qreal pitch, QPointF origin = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal pitch_;
    // The ground painted once at the widget's size: a picture moving over
    // it (the editor's preview) repaints a part of it for every frame, and
    // a copy costs far less than filling the grid's path again.
    QImage painted_;
};

}  // namespace pelmar
