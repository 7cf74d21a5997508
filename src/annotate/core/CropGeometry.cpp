/*
 * Turns the pointer events of crop mode into rectangles and places the result on screen. A press
 * goes through grabAt, each pointer move through dragged, and the release through released;
 * applied and applies then settle the whole-pixel crop. No state is kept here, so the caller must
 * hand back the same grab and the latest draft at every step.
 */
#include "annotate/core/CropGeometry.h"

#include <algorithm>
#include <cmath>

namespace pelmar::CropGeometry {

namespace {

QPointF clampTo(QPointF p, QSizeF source) {
    return {std::clamp(p.x(), 0.0, source.width()), std::clamp(p.y(), 0.0, source.height())};
}

}  // namespace

// The floor of 0.05 keeps a zero scale from dividing by zero and caps the result at 200 pixels.
double tolerance(double displayScale) { return grabPoints / std::max(displayScale, 0.05); }

int edgesAt(const QRectF& draft, QPointF p, double t) {
    // Without this test, a point far above the rectangle but in line with its left side would grab
    // that edge.
    if (!draft.adjusted(-t, -t, t, t).contains(p)) return 0;
    int edges = 0;
    // When both sides are within reach the left one wins, so a narrow draft never gets opposite
    // bits.
    if (std::abs(p.x() - draft.left()) <= t) edges |= CropGrab::left;
    else if (std::abs(p.x() - draft.right()) <= t) edges |= CropGrab::right;
    if (std::abs(p.y() - draft.top()) <= t) edges |= CropGrab::top;
    else if (std::abs(p.y() - draft.bottom()) <= t) edges |= CropGrab::bottom;
    return edges;
}

CropGrab grabAt(const QRectF& draft, QPointF p, double t, QSizeF source) {
    if (const int edges = edgesAt(draft, p, t)) return {CropGrab::Kind::edges, edges, {}, {}};
    if (draft.contains(p)) return {CropGrab::Kind::move, 0, {}, {}};
    return {CropGrab::Kind::fresh, 0, clampTo(p, source), draft};
}

QRectF dragged(const CropGrab& grab, const QRectF& draft, QPointF p, QPointF last, QSizeF source) {
    const double w = source.width(), h = source.height();
    switch (grab.kind) {
    case CropGrab::Kind::edges: {
        double minX = draft.left(), maxX = draft.right(), minY = draft.top(), maxY = draft.bottom();
        // With maxX at 100, a pointer at 95 gives 84 and one at -5 gives 0.
        if (grab.edges & CropGrab::left) minX = std::min(maxX - edgeMinimum, std::max(p.x(), 0.0));
        if (grab.edges & CropGrab::right) maxX = std::max(minX + edgeMinimum, std::min(w, p.x()));
        if (grab.edges & CropGrab::top) minY = std::min(maxY - edgeMinimum, std::max(p.y(), 0.0));
        if (grab.edges & CropGrab::bottom) maxY = std::max(minY + edgeMinimum, std::min(h, p.y()));
        return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
    }
    case CropGrab::Kind::fresh: {
        const QPointF q = clampTo(p, source);
        // The pointer may be left of or above the anchor, which would otherwise give negative
        // sizes.
        return QRectF(grab.anchor, q).normalized();
    }
    case CropGrab::Kind::move: {
        // The shift is relative, so `last` must be the point that `draft` was computed for.
        const QRectF r = draft.translated(p - last);
        return QRectF(std::min(w - r.width(), std::max(r.left(), 0.0)),
                      std::min(h - r.height(), std::max(r.top(), 0.0)), r.width(), r.height());
    }
    }
    return draft;
}

QRectF released(const CropGrab& grab, const QRectF& draft) {
    // A click without a drag has zero size and so restores the earlier rectangle.
    if (grab.kind == CropGrab::Kind::fresh && (draft.width() < freshMinimum || draft.height() < freshMinimum))
        return grab.previous;
    return draft;
}

QRect applied(const QRectF& draft, QSize source) {
    const int left = int(std::floor(draft.left())), top = int(std::floor(draft.top()));
    const int right = int(std::ceil(draft.right())), bottom = int(std::ceil(draft.bottom()));
    // Sides from 10.2 to 50.1 become 10 to 51, width 41. The size is passed explicitly because
    // QRect counts a bottom-right corner as inside.
    return QRect(QPoint(left, top), QSize(right - left, bottom - top)) & QRect(QPoint(), source);
}

bool applies(const QRect& rect, const QRectF& committed) {
    return rect.width() > applyAbove && rect.height() > applyAbove && QRectF(rect) != committed;
}

QRectF zone(const QRectF& imageRect, QSize imageSize, const QRectF& crop, const QRectF& draft) {
    // The width alone sets the scale for both axes.
    const double s = imageSize.width() > 0 ? imageRect.width() / imageSize.width() : 1;
    return QRectF(imageRect.left() + (draft.left() - crop.left()) * s, imageRect.top() + (draft.top() - crop.top()) * s,
                  draft.width() * s, draft.height() * s);
}

QString label(const QRectF& draft) {
    return QStringLiteral("%1 × %2").arg(int(draft.width())).arg(int(draft.height()));
}

QRectF labelPill(const QRectF& zone, QSizeF text) {
    const double height = text.height() + 6;
    // Text 14 high makes a pill 20 high whose bottom is at least 26, leaving 6 points above it.
    const double bottom = std::max(zone.top() - 10, text.height() + 12);
    return QRectF(zone.center().x() - text.width() / 2 - 8, bottom - height, text.width() + 16, height);
}

}  // namespace pelmar::CropGeometry
