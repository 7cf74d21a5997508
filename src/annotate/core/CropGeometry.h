#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QList>
#include <QString>
#include <functional>

namespace pelmar {

// What one press of crop mode holds: one edge or a corner to resize, the
// whole rectangle to move, or a fresh rectangle drawn from `anchor` (with the
// rectangle before the press kept in `previous`, restored when the new one
// comes out too small).
struct CropGrab {
    // Edge bits: at most one of left/right and one of top/bottom.
    enum Edge { left = 1, right = 2, top = 4, bottom = 8 };
    enum class Kind { edges, move, fresh };

    Kind kind = Kind::move;
    int edges = 0;
    QPointF anchor{};
    QRectF previous{};
    bool operator==(const CropGrab&) const = default;
};

// The rules of crop mode, in image pixels of the uncropped source (origin
// top-left, y down). Tolerances given in view points are divided by the view
// points per image pixel. Plain functions; the canvas model keeps the state.
namespace CropGeometry {

inline constexpr double grabPoints = 10;   // edges within this many view points are held
inline constexpr double freshMinimum = 8;  // a fresh rectangle below this on a side reverts
inline constexpr double edgeMinimum = 16;  // an edge drag stops this far from the opposite edge
inline constexpr double applyAbove = 8;    // an applied crop needs more than this on both sides

// 10 view points in image pixels at `displayScale` view points per pixel.
double tolerance(double displayScale);

// The edges within `t` of `p`, or 0 when `p` lies outside `draft` grown by `t`.
int edgesAt(const QRectF& draft, QPointF p, double t);

// What a press at `p` holds: the edges near it, else a move inside the
// rectangle, else a fresh rectangle anchored at `p` clamped to the source.
CropGrab grabAt(const QRectF& draft, QPointF p, double t, QSizeF source);

// The rectangle after the pointer moved to `p` (from `last`). Edges stop at
// the source and 16 pixels short of the opposite edge; a move stops at the
// source's sides; a fresh rectangle spans the anchor and `p` clamped.
QRectF dragged(const CropGrab& grab, const QRectF& draft, QPointF p, QPointF last, QSizeF source);

// The rectangle after the release: a fresh one under 8 on a side reverts.
QRectF released(const CropGrab& grab, const QRectF& draft);

// `draft` with its edges rounded outward to whole pixels, cut to the source.
QRect applied(const QRectF& draft, QSize source);
// Whether applying `rect` changes anything: more than 8 pixels on both
// sides and different from the crop in force.
bool applies(const QRect& rect, const QRectF& committed);

// The view rectangle of `draft` for an image shown at `imageRect`, cut to `crop`.
QRectF zone(const QRectF& imageRect, QSize imageSize, const QRectF& crop, const QRectF& draft);

// "W × H" of the draft's size, each truncated to whole pixels.
QString label(const QRectF& draft);
// The label's pill for text of `text` size: centred over the zone with its
// bottom 10 points above it, pushed down so that its bottom stays at least
// the text height plus 12 below the view's top.
QRectF labelPill(const QRectF& zone, QSizeF text);

}  // namespace CropGeometry

}  // namespace pelmar
