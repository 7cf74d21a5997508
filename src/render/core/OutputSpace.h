#pragma once

#include <QPointF>
#include <QRectF>

// Frame geometry is worked out in output pixels as the frame recipe states
// it: origin at the bottom left, y up. QImage rows run downward. This is the
// one place that turns one into the other (the map is its own inverse).
namespace pelmar::OutputSpace {

// `rect` in the other space of a picture `height` pixels high: the top
// becomes height - (y + h); x and the size stay.
inline QRectF flipped(const QRectF& rect, double height) {
    return QRectF(rect.x(), height - (rect.y() + rect.height()), rect.width(), rect.height());
}

// A point is a rectangle without size.
inline QPointF flipped(QPointF point, double height) { return flipped(QRectF(point, QSizeF(0, 0)), height).topLeft(); }

}  // namespace pelmar::OutputSpace
