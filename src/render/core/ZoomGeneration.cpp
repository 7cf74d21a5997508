/*
 * Turns cursor samples into zoom segments in stages: clicks and pauses become events, events near
 * in time are grouped, a group gives at most one segment, and segments too close together are
 * joined. The grouping and joining look only at the latest result, so they depend on the time
 * order set by the sorts in `segments`. Separately, `target` looks up the pointer position at a
 * time and `smoothedPosition` runs a spring towards it. Nothing is kept between calls.
 */
#include "render/core/ZoomGeneration.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmar::ZoomGeneration {

namespace {

// Added to holdAfter after a cluster's last event.
constexpr double kTail = 0.6;
// The shortest zoom generated.
constexpr double kShortest = 0.7;
// Times are sums of inexact numbers (samples at 1/60 s, 0.9 + 0.6 …): a
// boundary met to within this counts as met, wherever in the recording it
// falls.
constexpr double kSlack = 1e-9;

struct Event {
    double time;
    QPointF position;
};

bool inside(QPointF p) { return p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1; }

void clicks(const std::vector<CursorSample>& samples, std::vector<Event>& events) {
    for (const CursorSample& s : samples)
        if (s.isClick && inside(s.position)) events.push_back({s.time, s.position});
}

// A pause counts once the pointer has stayed within dwellRadius of where it
// stopped for dwellTime; a rest from the very first sample never does.
void dwells(const std::vector<CursorSample>& samples, double duration, const Options& options,
            std::vector<Event>& events) {
    if (samples.empty()) return;
    std::size_t anchor = 0;
    // Records the pause at `anchor` if it lasted until `until`. The event is stamped when the
    // pause qualifies, not when it ends: with a dwellTime of 1.5, a rest from 4 to 7 gives an
    // event at 5.5.
    const auto rested = [&](double until) {
        const CursorSample& a = samples[anchor];
        if (anchor != 0 && inside(a.position) && until - a.time >= options.dwellTime - kSlack)
            events.push_back({a.time + options.dwellTime, a.position});
    };
    // Distance is taken from the anchor, not the previous sample, so slow drift ends a pause too:
    // at a radius of 0.03, two steps of 0.02 the same way do.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const QPointF d = samples[i].position - samples[anchor].position;
        if (std::hypot(d.x(), d.y()) > options.dwellRadius) {
            rested(samples[i].time);
            anchor = i;
        }
    }
    // No later sample ends the last pause, so the recording's end does.
    rested(duration);
}

std::vector<std::vector<Event>> clusters(const std::vector<Event>& events, const Options& options) {
    std::vector<std::vector<Event>> result;
    for (const Event& e : events) {
        if (!result.empty()) {
            std::vector<Event>& last = result.back();
            // The second test keeps the finished zoom within maxDuration. With editorOptions,
            // clicks at 0, 2, 4 and 6 share a cluster (6 + 2.06 s); one at 8 would need 10.06 s
            // and starts another.
            if (e.time - last.back().time <= options.clusterGap + kSlack &&
                (e.time - last.front().time) + options.leadIn + options.holdAfter + kTail <=
                    options.maxDuration + kSlack) {
                last.push_back(e);
                continue;
            }
        }
        result.push_back({e});
    }
    return result;
}

std::optional<ZoomSegment> segment(const std::vector<Event>& cluster, double duration, const Options& options) {
    double left = cluster.front().position.x(), right = left;
    double top = cluster.front().position.y(), bottom = top;
    for (const Event& e : cluster) {
        left = std::min(left, e.position.x());
        right = std::max(right, e.position.x());
        top = std::min(top, e.position.y());
        bottom = std::max(bottom, e.position.y());
    }
    const double spread = std::max(right - left, bottom - top);
    double level = options.maxLevel;
    // With a framing of 0.7, a spread of 0.4 gives level 1.75; 0.5 gives 1.4, below a minLevel of
    // 1.5, hence no zoom.
    if (spread > 0) level = std::min(options.maxLevel, options.framing / spread);
    if (level < options.minLevel) return std::nullopt;

    const double start = std::max(cluster.front().time - options.leadIn, 0.0);
    double end = std::min(cluster.back().time + options.holdAfter + kTail, duration);
    end = std::max(end, start + options.minDuration);
    end = std::min(end, start + options.maxDuration);
    // The recording's end is applied last, so it overrides minDuration. With editorOptions and 10
    // s, a click at 9.5 gives 8.94 to 10, while one at 9.9 leaves 0.66 s and is dropped.
    end = std::min(end, duration);
    if (end - start < kShortest - kSlack) return std::nullopt;

    ZoomSegment zoom;
    zoom.start = start;
    zoom.end = end;
    zoom.level = level;
    zoom.focusPoint = clamped(QPointF((left + right) / 2, (top + bottom) / 2), level);
    zoom.followsCursor = false;
    zoom.isOn = true;
    return zoom;
}

QList<ZoomSegment> merged(const std::vector<ZoomSegment>& zooms, const Options& options) {
    QList<ZoomSegment> result;
    for (const ZoomSegment& next : zooms) {
        if (!result.isEmpty() && next.start - result.back().end < options.mergeGap - kSlack) {
            ZoomSegment& previous = result.back();
            previous.end = std::min(previous.start + options.maxDuration, std::max(previous.end, next.end));
            previous.level = std::min(previous.level, next.level);
            // Clamped again because a lower level needs a wider margin: 0.25 at level 2, a third
            // at 1.5.
            previous.focusPoint = clamped((previous.focusPoint + next.focusPoint) / 2, previous.level);
            continue;
        }
        result.append(next);
    }
    return result;
}

}  // namespace

QList<ZoomSegment> segments(const QList<CursorSample>& samples, double duration, const Options& options) {
    std::vector<CursorSample> usable;
    usable.reserve(std::size_t(samples.size()));
    // A NaN time would also break the ordering that the sort requires.
    for (const CursorSample& s : samples)
        if (std::isfinite(s.time) && std::isfinite(s.position.x()) && std::isfinite(s.position.y()))
            usable.push_back(s);
    std::stable_sort(usable.begin(), usable.end(),
                     [](const CursorSample& a, const CursorSample& b) { return a.time < b.time; });

    std::vector<Event> events;
    // Clicks go in first; the stable sort below relies on that for ties.
    clicks(usable, events);
    dwells(usable, duration, options, events);
    // At equal times a click stays ahead of a pause.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });

    std::vector<ZoomSegment> zooms;
    for (const std::vector<Event>& cluster : clusters(events, options))
        if (std::optional<ZoomSegment> zoom = segment(cluster, duration, options)) zooms.push_back(*zoom);
    return merged(zooms, options);
}

QPointF target(const QList<CursorSample>& samples, double t) {
    // Finds the first sample later than `t`, so of several at the same time the last one counts.
    const auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                        [](double time, const CursorSample& s) { return time < s.time; });
    return after == samples.begin() ? samples.front().position : std::prev(after)->position;
}

QPointF smoothedPosition(double t, const QList<CursorSample>& samples, double settleTime) {
    if (samples.isEmpty()) return {0.5, 0.5};
    // Over 3 settle times the decay reaches exp(-17.49), so the starting point hardly matters. A
    // settleTime of 0 leaves no steps and returns the raw position.
    double tau = t - 3 * settleTime;
    QPointF x = target(samples, tau);
    QPointF v(0, 0);
    const double omega = 5.83 / settleTime;
    while (tau < t - 0.000000001) {
        const double h = std::min(t - tau, 1.0 / 120);
        const QPointF g = target(samples, tau + h / 2);
        // The exact solution for a target held still during the step, so it stays stable at any
        // step length. `r` needs the old `x` and `v`, so it is computed before either changes.
        const QPointF r = omega * (x - g) + v;
        const double e = std::exp(-omega * h);
        x = (x - g + h * r) * e + g;
        v = (v - h * omega * r) * e;
        // At times so large that a step no longer moves tau, stop rather than spin.
        if (tau + h == tau) break;
        tau += h;
    }
    return x;
}

QPointF clamped(QPointF p, double level) {
    // Treating levels below 1 as 1 keeps the margin at most 0.5; beyond that the bounds would
    // cross, which std::clamp does not allow.
    const double margin = 0.5 / std::max(level, 1.0);
    const auto clamp = [margin](double v) { return std::clamp(v, margin, 1 - margin); };
    return {clamp(p.x()), clamp(p.y())};
}

}  // namespace pelmar::ZoomGeneration
