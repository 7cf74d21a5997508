#pragma once

#include <QRectF>
#include <QSizeF>
#include <vector>

// The small views' own layouts: the header's tabs and gear, the files
// strip's cells and wheel, the idle content beside the notch. Their
// rectangles are vertically centred or full height, so they read the same
// y-up and y-down.
namespace pelmar::ShelfLayouts {

// Header: each tab as wide as its title plus 44, 4 apart from x 0; the gear
// a square as tall as the header at its right edge.
std::vector<QRectF> tabRects(QSizeF header, const std::vector<qreal>& titleWidths);
QRectF gearRect(QSizeF header);

// Files strip: square cells of min(height, 112), 10 apart, vertically centred.
inline constexpr int maxFiles = 40;
qreal cellSide(qreal height);
qreal contentWidth(int cells, qreal side);
QRectF cellRect(int index, qreal side, qreal height);
// The strip's scroll position after a vertical wheel step `delta` (points;
// positive towards the start), kept between 0 and the end.
qreal wheelScrolled(qreal x, qreal delta, qreal stripWidth, qreal clipWidth);

// Idle content: icon left of the notch, bars and label right of it.
struct Compact {
    QRectF icon;
    QRectF bars;
    QRectF label;
    bool operator==(const Compact&) const = default;
};
Compact compact(QSizeF view, qreal notchWidth);

}  // namespace pelmar::ShelfLayouts
