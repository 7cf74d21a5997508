#pragma once

#include <QRectF>
#include <QSizeF>
#include <optional>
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

// The destination row: n card views tiling a row W wide (24 points at each
// end, 12 between cards, each view taking half of a gap on either side) and
// the card drawn in each, y-up in the view's own bounds, 20 points above the
// row's bottom and `top` below its top.
struct Zone {
    QRectF frame;  // in the row
    QRectF card;   // in the view
    bool operator==(const Zone&) const = default;
};
std::vector<Zone> zones(QSizeF row, int count, qreal top);
// The column holding x: only x counts, clamped into the row; the first view
// whose frame holds it, else the last; nothing without views.
std::optional<int> zoneAt(qreal x, const std::vector<QRectF>& frames, qreal rowWidth);

}  // namespace pelmar::ShelfLayouts
