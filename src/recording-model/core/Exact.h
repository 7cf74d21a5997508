#pragma once

// Qt compares points, sizes and rectangles fuzzily; the records compare
// numbers exactly (1 equals 1.0, NaN equals nothing).

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>

namespace pelmar::exact {

inline bool equal(QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); }
inline bool equal(QSizeF a, QSizeF b) { return a.width() == b.width() && a.height() == b.height(); }
inline bool equal(const QRectF& a, const QRectF& b) {
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}
inline bool equal(const QList<QPointF>& a, const QList<QPointF>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](QPointF p, QPointF q) { return equal(p, q); });
}

}  // namespace pelmar::exact
