/*
 * Chooses an area for a frame and fits frames and menus into an area by plain edge arithmetic,
 * with no state kept between calls.
 */
#include "design/core/PanelPlacement.h"

#include <algorithm>
#include <cmath>

namespace pelmar::PanelPlacement {

namespace {

// Rectangles that merely touch have no overlap.
qreal overlap(const QRectF& a, const QRectF& b) {
    const qreal w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const qreal h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return w > 0 && h > 0 ? w * h : 0;
}

qreal centreDistance(const QRectF& a, const QRectF& b) {
    const QPointF d = a.center() - b.center();
    return std::hypot(d.x(), d.y());
}

}  // namespace

// A frame 300 wide at x 1300 in an area from 0 to 1440 moves to min(1300, 1140) = 1140. Shrinking
// comes first so that both edges can fit.
QRectF clamp(const QRectF& frame, const QRectF& area) {
    const qreal width = std::min(frame.width(), area.width());
    const qreal height = std::min(frame.height(), area.height());
    // min(max(..)) rather than std::clamp: the bounds may cross by rounding.
    const qreal x = std::min(std::max(frame.left(), area.left()), area.right() - width);
    const qreal y = std::min(std::max(frame.top(), area.top()), area.bottom() - height);
    return {x, y, width, height};
}

std::optional<QRectF> area(const QRectF& frame, const std::vector<QRectF>& areas) {
    if (areas.empty())
        return std::nullopt;
    const QRectF* best = &areas.front();
    qreal bestOverlap = overlap(frame, *best);
    for (size_t i = 1; i < areas.size(); ++i) {
        const QRectF& candidate = areas[i];
        const qreal candidateOverlap = overlap(frame, candidate);
        // Strict comparisons keep the earlier area on a full tie.
        const bool better = candidateOverlap != bestOverlap
                                ? candidateOverlap > bestOverlap
                                : centreDistance(frame, candidate) < centreDistance(frame, *best);
        if (better) {
            best = &candidate;
            bestOverlap = candidateOverlap;
        }
    }
    return *best;
}

// With an area from 0 to 900, an anchor from 830 to 860, a gap of 4 and a menu 200 high, there is
// 36 below and 826 above, so it opens upwards at 626. The size is never reduced: a menu too tall
// for either side runs past the area.
QRectF pullDown(const QSizeF& size, const QRectF& anchor, const QRectF& area, qreal gap) {
    const qreal below = area.bottom() - (anchor.bottom() + gap);
    const qreal above = (anchor.top() - gap) - area.top();
    const bool up = below < size.height() && above > below;
    const qreal y = up ? anchor.top() - gap - size.height() : anchor.bottom() + gap;
    const qreal x = std::min(std::max(anchor.left(), area.left()), area.right() - size.width());
    return {x, y, size.width(), size.height()};
}

}  // namespace pelmar::PanelPlacement
