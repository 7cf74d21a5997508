#pragma once

#include <QList>
#include <QObject>
#include <optional>
#include <utility>
#include <vector>

// The arithmetic under the video editor's timeline: seconds of the recording
// to points, the scrolling viewport with its zoom, pan and reveal, the
// ruler's ticks, the lanes of overlapping marks, and the limits of a bar's
// drag. Inside the bars' column time t lies at x = t * pixelsPerSecond; the
// scrolling content adds 6 pt before it and 48 pt after it.
namespace pelmar {

// One layout of the timeline.
struct TimelineGeometry {
    double pixelsPerSecond = 0;
    double duration = 0;
    bool operator==(const TimelineGeometry&) const = default;
};

// A stretch of recording time; start <= end is taken for granted.
struct TimeSpan {
    double start = 0;
    double end = 0;
    bool operator==(const TimeSpan&) const = default;
};

// The part of a bar a drag moves.
enum class TimelineEdge { start, end, body };

// A closed range of seconds.
struct TimeRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const TimeRange&) const = default;
};

// The scrolling area's state: scale, offset and fit mode. The view follows
// offsetChanged() and reports its own scrolling and width through setMetrics().
class TimelineViewport final : public QObject {
    Q_OBJECT
public:
    static constexpr double leadingInset = 6;
    static constexpr double insets = 54;  // 6 before and 48 after
    static constexpr double largestScale = 240;

    struct Metrics {
        double offset = 0;  // the content's horizontal scroll offset
        double width = 0;   // the visible width
        bool operator==(const Metrics&) const = default;
    };

    explicit TimelineViewport(QObject* parent = nullptr) : QObject(parent) {}

    const Metrics& metrics() const { return metrics_; }
    // What the scroll view reports; no signal.
    void setMetrics(Metrics metrics) { metrics_ = metrics; }
    std::optional<double> requestedScale() const { return requestedScale_; }
    double duration() const { return duration_; }
    void setDuration(double duration) { duration_ = duration; }

    // The scale that fits the duration into the width.
    double fitScale() const;
    TimelineGeometry geometry() const;
    // Back to fit mode and the start.
    void fit();
    // Scales by `factor` about `anchor` (x in the visible area).
    void zoom(double factor, double anchor);
    void pan(double delta);
    // Brings `time` into view, a quarter of the width from the left.
    void reveal(double time, bool playing);

signals:
    // The offset was set by one of the operations; the scroll view follows.
    void offsetChanged(double offset);
    // The scale or fit mode changed.
    void scaleChanged();

private:
    void scrollTo(double offset);
    double clampScale(double scale) const;

    Metrics metrics_;
    std::optional<double> requestedScale_;
    double duration_ = 0;
};

// The ruler's tick spacing.
struct TimelineTicks {
    double step = 1;       // seconds between major ticks
    int subdivisions = 1;  // minor intervals per major one
    bool operator==(const TimelineTicks&) const = default;

    static TimelineTicks layout(double pixelsPerSecond);
    // The tick indices to draw for the visible seconds, [first, last).
    std::pair<long long, long long> indices(TimeRange visible, double duration) const;
};

namespace TimelineLanes {
// A lane for every span, in input order: greedy, lowest lane first; spans
// that only touch share a lane.
std::vector<int> assign(const QList<TimeSpan>& spans);
}  // namespace TimelineLanes

namespace TimelineRange {
// The free stretch around `t` among `spans`; none when t lies in one.
std::optional<TimeRange> freeGap(double t, const QList<TimeSpan>& spans, double limit);
// How far a span may reach among the others (the span itself excluded).
TimeRange neighbourBounds(TimeSpan span, const QList<TimeSpan>& others, double limit);
// The value a drag snaps to: the nearest target within the threshold.
double snap(double value, const QList<double>& targets, double threshold);
// A span retimed by a drag of `edge` by `delta` seconds.
TimeSpan retimed(TimeSpan span, TimelineEdge edge, double delta, TimeRange bounds, double minimum,
                 const QList<double>& snapTargets, double snapThreshold);
}  // namespace TimelineRange

}  // namespace pelmar
