/*
 * Fills an area with a ground colour and a square grid. The static paint() works for any painter
 * and rectangle; paintEvent() uses it to fill a cached image once, then copies the exposed part
 * for each repaint.
 */
#include "design/GridGround.h"

#include "design/core/Palette.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace pelmar {

GridGround::GridGround(qreal pitch, QWidget* parent) : QWidget(parent), pitch_(pitch) {
    // Qt skips clearing the widget first, so paintEvent() has to cover every exposed pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

QPainterPath GridGround::lines(QSizeF size, qreal pitch) {
    QPainterPath path;
    // A step of zero or less would keep the loops below from ending.
    if (pitch <= 0)
        return path;
    const qreal w = size.width(), h = size.height();
    if (w >= 0)
        for (qreal x = 0; x <= w; x += pitch)
            path.addRect(QRectF(x, 0, 1, h));
    if (h >= 0)
        for (qreal y = 0; y <= h; y += pitch)
            path.addRect(QRectF(0, y, w, 1));
    return path;
}

void GridGround::paint(QPainter& painter, const QRectF& rect, qreal pitch, QPointF origin) {
    painter.fillRect(rect, Palette::ground());
    if (pitch <= 0)
        return;
    // The lines of the grid cell that holds the rectangle's corner onwards,
    // filled once: crossings are not darker than the lines.
    const QPointF start(origin.x() + std::floor((rect.left() - origin.x()) / pitch) * pitch,
                        origin.y() + std::floor((rect.top() - origin.y()) / pitch) * pitch);
    // The size is measured from `start`, not from `rect`: with pitch 24, origin 0 and a left edge
    // at 50, lines begin at 48.
    QPainterPath path = lines(QSizeF(rect.right() - start.x(), rect.bottom() - start.y()), pitch);
    // The default odd-even rule would leave holes where two lines cross.
    path.setFillRule(Qt::WindingFill);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.translate(start);
    painter.fillPath(path, Palette::gridLine());
    painter.restore();
}

void GridGround::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const qreal ratio = painter.device()->devicePixelRatio();
    // Copied only where a copy lands on whole device pixels; elsewhere drawn as before.
    if (ratio != std::round(ratio) || painter.transform().type() > QTransform::TxTranslate) {
        paint(painter, QRectF(event->rect()), pitch_);
        return;
    }
    const QSize pixels = size() * int(ratio);
    // The first paint lands here too, as a null image has no size. The pitch needs no check
    // because it is set only in the constructor.
    if (painted_.size() != pixels || painted_.devicePixelRatio() != ratio) {
        painted_ = QImage(pixels, QImage::Format_RGB32);
        painted_.setDevicePixelRatio(ratio);
        QPainter ground(&painted_);
        paint(ground, QRectF(rect()), pitch_);
    }
    const QRect part = event->rect();
    // The source rectangle is in image pixels: at ratio 2, a part at (10, 20) sized 30 x 40 is
    // read from (20, 40) at 60 x 80.
    painter.drawImage(part.topLeft(), painted_, QRect(part.topLeft() * int(ratio), part.size() * int(ratio)));
}

}  // namespace pelmar
