/*
 * Maps recording seconds to points for a scrolling timeline and works out how far its bars can be
 * dragged. The viewport stores a width, an offset, a duration and an optional requested scale, and
 * derives the scale in use from them on each call, so a new width or duration counts at once.
 * Operations that scroll end in one step that stores the offset and announces it; a change of
 * scale is announced before that. The tick, lane and range functions keep no state and work on
 * their arguments alone.
 */
#include "timeline/core/TimelineViewport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <queue>

namespace pelmar {

// The two floors keep the result positive and finite for an empty recording or a view narrower
// than its insets. A width of 654 and 60 s give 600 / 60 = 10 points per second.
double TimelineViewport::fitScale() const {
    return std::max(metrics_.width - insets, 1.0) / std::max(duration_, 0.1);
}

// The fit scale is the lower limit, and also the upper one once it exceeds largestScale: 1 s in a
// width of 654 fits at 600, so no zoom changes it.
double TimelineViewport::clampScale(double scale) const {
    const double fit = fitScale();
    return std::min(std::max(largestScale, fit), std::max(scale, fit));
}

TimelineGeometry TimelineViewport::geometry() const {
    return {clampScale(requestedScale_.value_or(fitScale())), duration_};
}

void TimelineViewport::scrollTo(double offset) {
    // Stored before the signal, so that a slot reading metrics() already finds the new offset.
    metrics_.offset = offset;
    emit offsetChanged(offset);
}

void TimelineViewport::fit() {
    requestedScale_.reset();
    emit scaleChanged();
    scrollTo(0);
}

void TimelineViewport::zoom(double factor, double anchor) {
    if (duration_ <= 0 || metrics_.width <= 0 || !std::isfinite(factor) || !(factor > 0)) return;
    const double old = geometry().pixelsPerSecond;
    const double scale = clampScale(old * factor);
    if (scale == old) return;
    // The time under the anchor, to be put back under it at the new scale. Offset 100, anchor 206
    // and scale 10 give 30 s; at scale 20 the offset becomes 600 + 6 - 206 = 400. The clamp makes
    // an anchor over an inset hold the nearest end of the recording.
    const double anchorTime = std::clamp((metrics_.offset + anchor - leadingInset) / old, 0.0, duration_);
    // At the fit scale the request is dropped rather than stored, so the timeline goes on fitting
    // when the width or duration changes.
    if (scale <= fitScale())
        requestedScale_.reset();
    else
        requestedScale_ = scale;
    emit scaleChanged();
    scrollTo(std::min(std::max(0.0, scale * duration_ + insets - metrics_.width),
                      std::max(0.0, scale * anchorTime + leadingInset - anchor)));
}

void TimelineViewport::pan(double delta) {
    const double pps = geometry().pixelsPerSecond;
    scrollTo(std::min(std::max(0.0, pps * duration_ + insets - metrics_.width), std::max(0.0, metrics_.offset + delta)));
}

void TimelineViewport::reveal(double time, bool playing) {
    if (metrics_.width <= 0) return;
    const double pps = geometry().pixelsPerSecond;
    const double x = time * pps + leadingInset;
    const double margin = playing ? 24 : 0;
    // Nothing scrolls while the time is in view. During playback the margin makes the view jump 24
    // points before the playhead reaches the edge.
    if (!(metrics_.offset + margin > x || x > metrics_.offset + metrics_.width - margin)) return;
    scrollTo(std::min(std::max(0.0, pps * duration_ + insets - metrics_.width),
                      std::max(0.0, x - 0.25 * metrics_.width)));
}

TimelineTicks TimelineTicks::layout(double pixelsPerSecond) {
    static constexpr std::array<double, 12> steps{0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300};
    double step = 600;
    // The first step that sets major ticks at least 44 points apart: at 10 points per second 2 s
    // gives 20 and 5 s gives 50, so 5 is taken.
    for (const double candidate : steps)
        if (candidate * pixelsPerSecond >= 44) {
            step = candidate;
            break;
        }
    const int candidate = step == 0.1 ? 1 : step == 0.2 ? 2 : 5;
    // Minor ticks closer than 6 points are left out. A 5 s step at 10 points per second keeps its
    // five parts, 10 points each.
    return {step, pixelsPerSecond * step / candidate >= 6 ? candidate : 1};
}

std::pair<long long, long long> TimelineTicks::indices(TimeRange visible, double duration) const {
    const double minor = step / subdivisions;
    const long long first = std::max(0LL, (long long)std::floor(visible.lower / minor));
    // Still inclusive here, and limited to the last tick within the duration. With 1 s minor
    // ticks, 2.5 to 7.2 s visible gives 2 to 8, returned as [2, 9).
    const long long last = std::min((long long)std::ceil(visible.upper / minor), (long long)std::floor(duration / minor));
    if (first > last) return {0, 0};
    return {first, last + 1};
}

std::vector<int> TimelineLanes::assign(const QList<TimeSpan>& spans) {
    std::vector<int> result(std::size_t(spans.size()), 0);
    std::vector<qsizetype> order(std::size_t(spans.size()));
    std::iota(order.begin(), order.end(), 0);
    // By start, a start that is not a number last.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        // A plain comparison would treat NaN as equal to every start, which breaks the consistent
        // order the sort requires.
        return !std::isnan(spans[a].start) && (std::isnan(spans[b].start) || spans[a].start < spans[b].start);
    });
    // The starts come in order, so a lane whose last span has ended by one
    // start stays free for every later one until it is taken: the free lanes
    // wait in one heap (lowest first), the others in one by the end of their
    // last span. Many overlapping marks then cost a heap step each, not a
    // look at every lane.
    std::priority_queue<int, std::vector<int>, std::greater<>> free;
    using Busy = std::pair<double, int>;
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    int lanes = 0;
    for (const qsizetype i : order) {
        const TimeSpan& span = spans[i];
        while (!busy.empty() && busy.top().first <= span.start) {
            free.push(busy.top().second);
            busy.pop();
        }
        int lane = lanes;
        // A start that is not a number fits no lane.
        if (free.empty() || std::isnan(span.start)) {
            ++lanes;
        } else {
            lane = free.top();
            free.pop();
        }
        // Nor does a lane ending at a time that is not a number ever free up.
        if (!std::isnan(span.end)) busy.push({span.end, lane});
        result[std::size_t(i)] = lane;
    }
    return result;
}

// Spans are half-open: among 2 to 4 and 7 to 9, a time of 4 lies in the gap 4 to 7, while 7 is
// taken.
std::optional<TimeRange> TimelineRange::freeGap(double t, const QList<TimeSpan>& spans, double limit) {
    double lower = 0;
    std::optional<double> upper;
    for (const TimeSpan& span : spans) {
        if (span.start <= t && t < span.end) return std::nullopt;
        if (span.end <= t) lower = std::max(lower, span.end);
        if (span.start > t) upper = std::min(upper.value_or(span.start), span.start);
    }
    return TimeRange{lower, std::max(lower, upper.value_or(limit))};
}

TimeRange TimelineRange::neighbourBounds(TimeSpan span, const QList<TimeSpan>& others, double limit) {
    double before = 0;
    std::optional<double> after;
    for (const TimeSpan& other : others) {
        if (other.start < span.start)
            before = std::max(before, other.end);
        else
            after = std::min(after.value_or(other.start), other.start);
    }
    // The limits are widened to hold the span itself, so one that already overlaps a neighbour is
    // not forced to move: 3 to 5 beside 1 to 4 keeps 3 as its lower limit.
    return {std::min(span.start, before), std::max(span.end, after.value_or(limit))};
}

double TimelineRange::snap(double value, const QList<double>& targets, double threshold) {
    if (targets.isEmpty()) return value;
    double nearest = targets.front();
    for (const double target : targets)
        if (std::abs(target - value) < std::abs(nearest - value)) nearest = target;
    return std::abs(nearest - value) <= threshold ? nearest : value;
}

TimeSpan TimelineRange::retimed(TimeSpan span, TimelineEdge edge, double delta, TimeRange bounds, double minimum,
                                const QList<double>& targets, double threshold) {
    switch (edge) {
    case TimelineEdge::start:
        // The minimum length is applied last and so wins over bounds and snapping: dragging the
        // start of 2 to 5 by 4 s with a minimum of 0.3 stops at 4.7.
        return {std::min(span.end - minimum, std::max(bounds.lower, snap(span.start + delta, targets, threshold))),
                span.end};
    case TimelineEdge::end:
        return {span.start,
                std::max(span.start + minimum, std::min(bounds.upper, snap(span.end + delta, targets, threshold)))};
    case TimelineEdge::body: break;
    }
    const double length = span.end - span.start;
    const double proposed = span.start + delta;
    const double a = snap(proposed, targets, threshold);
    // Whether the end snapped is asked of the end itself: (x + length) - length
    // need not give x back in floating point.
    const double end = snap(proposed + length, targets, threshold);
    // The start that the snapped end implies. Moving 2 to 5 by 1.1 with a target at 6 and a
    // threshold of 0.2 snaps the end from 6.1 to 6, so the start becomes 3.
    const double b = end == proposed + length ? proposed : end - length;
    double choice;
    if (a == proposed)
        choice = b;
    else if (b == proposed)
        choice = a;
    else
        choice = std::abs(b - proposed) < std::abs(a - proposed) ? b : a;
    // If the bounds are shorter than the bar, the inner maximum makes it start at the lower bound.
    const double start = std::min(std::max(bounds.lower, bounds.upper - length), std::max(bounds.lower, choice));
    return {start, start + length};
}

}  // namespace pelmar
