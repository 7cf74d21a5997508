#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <array>
#include <utility>
#include <vector>

class QPainter;

namespace pelmar {

// The shelf's black shape (ShelfGeometry::outline, flipped to hang from the
// top edge) painted in device pixels from opaque rectangles and small
// pictures of its rounded parts, every edge pixel as covered as the shape
// covers it. A spring paints a new shape on every frame: this costs little
// more than filling the shape's area, where an anti-aliased path fill
// rasterises all of it.
class ShelfShapePainter {
public:
    // `rect` (y down, the shape hangs from its top edge) and the radii in the
    // painter's coordinates, which must be device pixels moved by whole
    // pixels. False, having painted nothing, when they are not or the radii
    // do not fit the rectangle.
    // Inside `holes`, which lie within `solidParts`, it leaves the pixels as
    // they are: something opaque goes there next.
    bool paint(QPainter& painter, const QRectF& rect, qreal bottom, qreal shoulder,
               const std::vector<QRect>& holes = {});
    // Where a paint of these leaves every pixel opaque black, in the
    // painter's coordinates: the body between the sides down to the bottom
    // corners, and the strip between those corners (either may be empty).
    static std::array<QRect, 2> solidParts(const QRectF& rect, qreal bottom, qreal shoulder);
    // `pieces` without `hole`: each piece it overlaps gives way to the up to
    // four bands around it.
    static void cutAway(std::vector<QRect>& pieces, const QRect& hole);

private:
    // The shape's left edge from its top to its bottom, monotonic in x and y.
    void traceLeftEdge(const QRectF& rect, qreal bottom, qreal shoulder);
    // The coverage of columns [x0, x1) and rows [y0, y1) by the part of the
    // shape right of the left edge moved by `shift`, into `patch_`; mirrored
    // left to right when asked.
    void cover(int x0, int x1, int y0, int y1, qreal shift, bool mirrored);

    std::vector<QPointF> edge_;
    std::vector<float> cells_;
    std::vector<std::pair<int, int>> reached_;
    QImage patch_;
    QImage mirror_;
    std::vector<QRect> pieces_;
};

}  // namespace pelmar
