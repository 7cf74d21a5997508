/*
 * Maps between view points and recording pixels with one scale for both axes, taken from the
 * widths alone. toVideo() divides by that scale, so check isUsable() first.
 */
#include "video-editor/core/MarkLayout.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

double MarkLayout::scale() const { return frame.width() / std::max(1.0, zoom.width() * source.width()); }

bool MarkLayout::isUsable() const {
    const double s = scale();
    return std::isfinite(s) && s > 0 && std::isfinite(zoom.x()) && std::isfinite(zoom.y());
}

QPointF MarkLayout::toVideo(QPointF view) const {
    const double s = scale();
    return {(view.x() - frame.left()) / s + zoom.left() * source.width(),
            (view.y() - frame.top()) / s + zoom.top() * source.height()};
}

QTransform MarkLayout::transform() const {
    const double s = scale();
    QTransform t;
    // QTransform applies the last step first: shift by the zoom's corner, scale, then move to the
    // frame.
    t.translate(frame.left(), frame.top());
    t.scale(s, s);
    t.translate(-zoom.left() * source.width(), -zoom.top() * source.height());
    return t;
}

}  // namespace pelmar
