#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>

// The corner drop tile's numbers. Geometry is written y-up, in the grid's own
// bounds (origin at its bottom-left corner) or in screen space (origin at the
// primary screen's bottom-left corner); views convert once.
namespace pelmar::DropGridGeometry {

// The destinations, left to right: their symbols and titles.
struct Destination {
    const char* symbol;
    const char* title;
};
inline constexpr std::array<Destination, 5> destinations{{
    {"tray.and.arrow.down", "Library"},
    {"pencil.tip", "Annotate"},
    {"arrow.down.right.and.arrow.up.left", "Compress"},
    {"arrow.triangle.2.circlepath", "Convert"},
    {"doc.on.doc", "Copy"},
}};
inline constexpr int cardCount = int(destinations.size());

inline constexpr QSizeF compact{132, 112};
inline constexpr QSizeF expanded{520, 140};
inline constexpr qreal margin = 24;     // left and right of the cards
inline constexpr qreal gap = 12;        // between cards
inline constexpr qreal cornerInset = 16;  // from the work area's bottom-right corner
inline constexpr qreal radius = 22;

// How far the grid has widened: 0 compact, 1 expanded.
qreal progress(qreal width);
// Cards can be targeted once the grid is wider than 80 % of the way.
bool targeting(qreal width);
qreal cardWidth(qreal width, int count = cardCount);
// Card `index` in the grid's y-up bounds.
QRectF card(int index, QSizeF bounds, int count = cardCount);
// The card under x: each reaches half a gap beyond its edges; points beyond
// the first or last card give that card.
int cardIndex(qreal x, qreal width, int count = cardCount);
// The "Drop here" card of the compact tile.
QRectF compactCard(QSizeF bounds);

// The tile's bottom-right anchor for a work area in screen space, and the
// frame of a tile of `size` anchored there (it grows left and up).
QPointF corner(const QRectF& visibleFrame);
QRectF frame(QPointF corner, QSizeF size);

// A rectangle of y-up bounds `height` high in y-down coordinates.
QRectF flipped(const QRectF& rect, qreal height);

}  // namespace pelmar::DropGridGeometry
