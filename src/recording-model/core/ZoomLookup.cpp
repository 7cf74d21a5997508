#include "recording-model/core/ZoomLookup.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmar {

namespace {

constexpr double kEaseIn = 0.7;   // seconds a zoom takes to ease in
constexpr double kEaseOut = 0.6;  // and to ease out

// A zoom switched off or of a level that is not a number never applies.
bool applies(const ZoomSegment& zoom) { return zoom.isOn && std::isfinite(zoom.level); }

// How far `zoom` is into its ease at `t`: 0 outside its span. NaN in t or a
// bound leaves the zoom at rest.
double progressAt(const ZoomSegment& zoom, double t) {
    if (!(t >= zoom.start && t <= zoom.end)) return 0;
    const double in = (t - zoom.start) / kEaseIn;
    const double out = (zoom.end - t) / kEaseOut;
    return zoomEasing(std::min({1.0, in, out}));
}

// The square `zoom` shows at `progress` (none: the whole picture).
QRectF shownBy(const ZoomSegment* zoom, double progress, double t, const QList<CursorSample>& cursor) {
    if (!zoom) return QRectF(0, 0, 1, 1);
    QPointF focus = zoom->focusPoint;
    if (zoom->followsCursor && !cursor.isEmpty()) {
        // The last sample not after t; before the first sample, the first.
        const auto after = std::upper_bound(cursor.begin(), cursor.end(), t,
                                            [](double time, const CursorSample& s) { return time < s.time; });
        focus = after == cursor.begin() ? cursor.front().position : std::prev(after)->position;
    }
    const double side = 1 / (progress * (std::max(1.0, zoom->level) - 1) + 1);
    const auto origin = [side](double centre) {
        if (!std::isfinite(centre)) centre = 0.5;
        return std::min(1 - side, std::max(0.0, centre - side / 2));
    };
    return QRectF(origin(focus.x()), origin(focus.y()), side, side);
}

}  // namespace

QRectF EditorProject::zoomRect(double t, const QList<CursorSample>& cursor) const {
    if (!autoZoomEnabled) return QRectF(0, 0, 1, 1);
    const ZoomSegment* best = nullptr;
    double bestProgress = 0;
    for (const ZoomSegment& zoom : zooms) {
        if (!applies(zoom)) continue;
        const double progress = progressAt(zoom, t);
        if (std::isfinite(progress) && progress > bestProgress) {
            best = &zoom;
            bestProgress = progress;
        }
    }
    return shownBy(best, bestProgress, t, cursor);
}

ZoomLookup::ZoomLookup(const EditorProject& project) : zooms_(project.zooms), enabled_(project.autoZoomEnabled) {
    if (!enabled_) return;
    spans_.reserve(std::size_t(zooms_.size()));
    for (qsizetype i = 0; i < zooms_.size(); ++i) {
        const ZoomSegment& zoom = zooms_.at(i);
        // A span with a NaN bound or an end before its start holds no time.
        if (applies(zoom) && zoom.start <= zoom.end) spans_.push_back({zoom.start, zoom.end, i});
    }
    const auto byStart = [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    };
    // Zooms are mostly listed in time order already.
    if (!std::is_sorted(spans_.begin(), spans_.end(), byStart)) std::sort(spans_.begin(), spans_.end(), byStart);
    reach_.resize(spans_.size());
    build(0, spans_.size());
}

double ZoomLookup::build(std::size_t low, std::size_t high) {
    if (low >= high) return -std::numeric_limits<double>::infinity();
    const std::size_t mid = low + (high - low) / 2;
    reach_[mid] = std::max({spans_[mid].end, build(low, mid), build(mid + 1, high)});
    return reach_[mid];
}

void ZoomLookup::collect(std::size_t low, std::size_t high, double t, qsizetype& best, double& bestProgress) const {
    if (low >= high) return;
    const std::size_t mid = low + (high - low) / 2;
    if (!(reach_[mid] >= t)) return;  // every span of the range has ended
    collect(low, mid, t, best, bestProgress);
    const Span& span = spans_[mid];
    if (span.start > t) return;  // and so does every later one start after t
    if (span.end >= t) {
        const double progress = progressAt(zooms_.at(span.index), t);
        // As the walk over the list: the greatest progress, the earliest in the list on a tie.
        if (std::isfinite(progress) &&
            (progress > bestProgress || (best >= 0 && progress == bestProgress && span.index < best))) {
            best = span.index;
            bestProgress = progress;
        }
    }
    collect(mid + 1, high, t, best, bestProgress);
}

QRectF ZoomLookup::rect(double t, const QList<CursorSample>& cursor) const {
    qsizetype best = -1;
    double bestProgress = 0;
    if (!std::isnan(t)) collect(0, spans_.size(), t, best, bestProgress);
    return shownBy(best < 0 ? nullptr : &zooms_.at(best), bestProgress, t, cursor);
}

bool ZoomLookup::isOf(const EditorProject& project) const {
    return enabled_ == project.autoZoomEnabled && zooms_.size() == project.zooms.size() &&
           zooms_.constData() == project.zooms.constData();
}

}  // namespace pelmar
