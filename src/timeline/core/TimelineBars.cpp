/*
 * Turns the project's clips, zooms and marks into bar specs, and does the time arithmetic for
 * dragging, snapping and finding them. The three builders pass stored times through sane() first,
 * then work out how far each bar may be trimmed and moved. A drag takes one such spec with its
 * snap targets and returns a new span per pointer offset, leaving the project alone. List
 * positions tie the steps together: span, bounds, lane and bar i belong to item i.
 */
#include "timeline/core/TimelineBars.h"

#include "recording-model/core/EditorProject.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace pelmar {

namespace {

struct KindLook {
    const char* symbol;
    const char* name;
    const char* key;
};

// Per mark kind, in kind order.
constexpr std::array<KindLook, 7> kKindLooks{{
    {"arrow.up.right", "Arrow", "a"},
    {"square", "Rectangle", "r"},
    {"circle", "Ellipse", "o"},
    {"scribble.variable", "Draw", "d"},
    {"textformat", "Text", "t"},
    {"drop.fill", "Blur", "b"},
    {"1.circle", "Step counter", "n"},
}};

// The kind's value is the row number, so the table must follow the enum's order; at() throws for a
// kind beyond it.
const KindLook& look(Mark::Kind kind) { return kKindLooks.at(std::size_t(kind)); }

// A range that holds `span`, however the neighbours made it.
TimeRange holding(TimeRange range, TimeSpan span) {
    return {std::min(range.lower, span.start), std::max(range.upper, span.end)};
}

// What TimelineRange::neighbourBounds gives each span among all the others,
// from one pass over the spans in order of start instead of one pass over
// all of them per span: a project of many zooms or clips stays quick to lay
// out. The spans are finite, as sane() makes them.
std::vector<TimeRange> boundsAmongOthers(const QList<TimeSpan>& spans, double limit) {
    const std::size_t n = std::size_t(spans.size());
    std::vector<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto earlier = [&](qsizetype a, qsizetype b) { return spans[a].start < spans[b].start; };
    // Zooms are kept in order of start, so there is rarely anything to sort.
    if (!std::is_sorted(order.begin(), order.end(), earlier)) std::sort(order.begin(), order.end(), earlier);
    std::vector<TimeRange> bounds(n);
    double before = 0;  // the largest end of the spans that start earlier
    for (std::size_t first = 0; first < n;) {
        const double start = spans[order[first]].start;
        std::size_t last = first + 1;
        while (last < n && spans[order[last]].start == start) ++last;
        // The nearest start at or after this one among the others: a span
        // starting at the same time, else the next start, else the limit.
        const double next = last - first > 1 ? start : last < n ? spans[order[last]].start : limit;
        // Spans 0 to 2, 3 to 5 and 8 to 9 with limit 10 give the middle one 2 to 8. min and max
        // keep a span inside its own bounds when a neighbour overlaps it.
        for (std::size_t k = first; k < last; ++k) {
            const TimeSpan& s = spans[order[k]];
            bounds[std::size_t(order[k])] = {std::min(s.start, before), std::max(s.end, next)};
        }
        // Raised only once the whole group has its bounds, so spans with the same start don't
        // count each other as earlier.
        for (std::size_t k = first; k < last; ++k) before = std::max(before, spans[order[k]].end);
        first = last;
    }
    return bounds;
}

template <class Item>
QList<TimeSpan> saneSpans(const QList<Item>& items, double duration) {
    QList<TimeSpan> spans;
    spans.reserve(items.size());
    for (const Item& item : items) spans.append(TimelineBars::sane({item.start, item.end}, duration));
    return spans;
}

// Adds the stored times as they are, without sane(); snapTargets drops those that are not finite
// afterwards.
template <class Item>
void appendEdges(QList<double>& targets, const QList<Item>& items, bool skipOwn, const QUuid& exclude) {
    for (const Item& item : items) {
        if (skipOwn && item.id == exclude) continue;
        targets.append(item.start);
        targets.append(item.end);
    }
}

}  // namespace

namespace TimelineBars {

// Gives a finite, ordered span between 0 and the duration. With duration 5, a stored 8 to 3 is
// clamped to 5 and 3, then swapped to 3 to 5. An end that is not finite takes the start, leaving
// an empty span.
TimeSpan sane(TimeSpan span, double duration) {
    const double limit = std::isfinite(duration) ? std::max(0.0, duration) : 0.0;
    double start = std::isfinite(span.start) ? span.start : 0;
    double end = std::isfinite(span.end) ? span.end : start;
    start = std::clamp(start, 0.0, limit);
    end = std::clamp(end, 0.0, limit);
    if (start > end) std::swap(start, end);
    return {start, end};
}

QList<TimelineBarSpec> clips(const EditorProject& project, double duration) {
    const QList<TimeSpan> spans = saneSpans(project.segments, duration);
    const std::vector<TimeRange> neighbours = boundsAmongOthers(spans, duration);
    QList<TimelineBarSpec> bars;
    bars.reserve(spans.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const TimeSpan s = spans[i];
        const TimeRange bounds = neighbours[std::size_t(i)];
        const bool before = i >= 1 && std::abs(spans[i - 1].end - s.start) < touchTolerance;
        const bool after = i + 1 < spans.size() && std::abs(spans[i + 1].start - s.end) < touchTolerance;
        TimeRange trim = bounds;
        // An edge that touches a neighbour may be trimmed into it as long as shortestEdit of that
        // clip remains. For clips 0 to 4 and 4 to 10, the second's lower trim bound drops from 4
        // to shortestEdit, while its move bound stays at 4.
        if (before) trim.lower = std::min(s.end, spans[i - 1].start + shortestEdit);
        if (after) trim.upper = std::max(s.start, spans[i + 1].end - shortestEdit);
        TimelineBarSpec bar;
        bar.track = TimelineBarSpec::Track::video;
        bar.id = project.segments[i].id;
        bar.span = s;
        // Neighbours each shorter than the margin give an inverted range: widen it to hold the clip.
        bar.trimBounds = holding(trim, s);
        bar.moveBounds = holding(bounds, s);
        bar.touching = {before, after};
        bar.style = TimelineBarSpec::Style::clip;
        bar.speed = project.segments[i].speed;
        bars.append(bar);
    }
    return bars;
}

QList<TimelineBarSpec> zooms(const EditorProject& project, double duration) {
    const QList<TimeSpan> spans = saneSpans(project.zooms, duration);
    const std::vector<TimeRange> neighbours = boundsAmongOthers(spans, duration);
    QList<TimelineBarSpec> bars;
    bars.reserve(spans.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const ZoomSegment& z = project.zooms[i];
        TimelineBarSpec bar;
        bar.track = TimelineBarSpec::Track::zoom;
        bar.id = z.id;
        bar.span = spans[i];
        // Unlike clips, zooms get no room inside a touching neighbour, so one range serves
        // trimming and moving.
        bar.trimBounds = bar.moveBounds = holding(neighbours[std::size_t(i)], spans[i]);
        bar.style = z.isOn && project.autoZoomEnabled ? TimelineBarSpec::Style::zoomOn
                                                      : TimelineBarSpec::Style::zoomOff;
        bar.level = z.level;
        bars.append(bar);
    }
    return bars;
}

QList<TimelineBarSpec> marks(const EditorProject& project, double duration) {
    const QList<TimeSpan> spans = saneSpans(project.marks, duration);
    const std::vector<int> lanes = TimelineLanes::assign(spans);
    // Marks may overlap in time, so neighbours set no bounds. A duration that is negative or not
    // finite leaves 0 to 0, matching the limit in sane().
    const TimeRange whole{0, std::max(0.0, std::isfinite(duration) ? duration : 0.0)};
    QList<TimelineBarSpec> bars;
    bars.reserve(spans.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        TimelineBarSpec bar;
        bar.track = TimelineBarSpec::Track::mark;
        bar.id = project.marks[i].id;
        bar.span = spans[i];
        bar.trimBounds = bar.moveBounds = whole;
        bar.style = TimelineBarSpec::Style::mark;
        bar.kind = project.marks[i].shape.kind;
        bar.lane = lanes[std::size_t(i)];
        bars.append(bar);
    }
    return bars;
}

QList<double> snapTargets(const EditorProject& project, double duration, double playhead,
                          TimelineBarSpec::Track track, const QUuid& exclude) {
    QList<double> targets{0, duration, playhead};
    targets.reserve(3 + 2 * (project.segments.size() + project.zooms.size() + project.marks.size()));
    appendEdges(targets, project.segments, track == TimelineBarSpec::Track::video, exclude);
    appendEdges(targets, project.zooms, track == TimelineBarSpec::Track::zoom, exclude);
    appendEdges(targets, project.marks, track == TimelineBarSpec::Track::mark, exclude);
    // Hand-edited times that are not numbers would snap a drag to nowhere.
    targets.removeIf([](double t) { return !std::isfinite(t); });
    return targets;
}

QString speedSuffix(double speed) {
    if (speed == 1) return {};
    return QStringLiteral("  ") + QLocale().toString(speed) + QLatin1Char('x');
}

QString zoomLabel(double level) { return QString::asprintf("%.1fx", level); }

QString markName(Mark::Kind kind) { return QString::fromLatin1(look(kind).name); }
QString markSymbol(Mark::Kind kind) { return QString::fromLatin1(look(kind).symbol); }
QString markKey(Mark::Kind kind) { return QString::fromLatin1(look(kind).key); }

// The ghost starts at the pointer, not at the gap's start. Hovering at 8 in a gap that ends at 9
// leaves at most 1 second, and nothing is returned if that is under ghostShortest.
std::optional<TimeSpan> hoverGhost(double hover, const QList<TimeSpan>& zooms, double duration) {
    const std::optional<TimeRange> gap = TimelineRange::freeGap(hover, zooms, duration);
    if (!gap) return std::nullopt;
    const double end = std::min(gap->upper, hover + ghostLongest);
    if (end - hover < ghostShortest) return std::nullopt;
    return TimeSpan{hover, end};
}

// Returns the left edge and the width: a gap from 2 to 5 at 40 pixels per second gives 80 and 120,
// unless smallestCue is wider.
std::pair<double, double> cueExtent(std::optional<TimeRange> gap, double pixelsPerSecond) {
    const TimeRange g = gap.value_or(TimeRange{});
    return {g.lower * pixelsPerSecond, std::max(smallestCue, (g.upper - g.lower) * pixelsPerSecond)};
}

// Rises in a straight line to 0.5 over cueRise, then falls along a cubic ease-in-out over cueFall
// and stays at 0. Halfway down, u and eased are both 0.5 and the result is 0.25. The negated test
// also turns NaN into 0.
double cueOpacity(double elapsed) {
    if (!(elapsed > 0)) return 0;
    if (elapsed < cueRise) return 0.5 * elapsed / cueRise;
    const double u = std::min(1.0, (elapsed - cueRise) / cueFall);
    const double eased = u < 0.5 ? 4 * u * u * u : 1 - std::pow(-2 * u + 2, 3) / 2;
    return 0.5 * (1 - eased);
}

// Gaps count only between lanes, so three lanes take two lanePitch plus one trackHeight; no lanes
// still take the height of one.
double marksHeight(int lanes) {
    const int n = std::max(1, lanes);
    return n * trackHeight + (n - 1) * (lanePitch - trackHeight);
}

}  // namespace TimelineBars

// Keeps the times in order of start, with order_ leading back to list positions. Ends need not
// rise in that order, so reach_ holds the largest end so far: ends 9, 3, 5 give 9, 9, 9. It never
// falls, which lets meeting() use a binary search on it.
TimelineBarIndex::TimelineBarIndex(const QList<TimelineBarSpec>& bars) {
    const std::size_t n = std::size_t(bars.size());
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0);
    const auto earlier = [&](qsizetype a, qsizetype b) { return bars[a].span.start < bars[b].span.start; };
    if (!std::is_sorted(order_.begin(), order_.end(), earlier)) std::stable_sort(order_.begin(), order_.end(), earlier);
    starts_.reserve(n);
    ends_.reserve(n);
    reach_.reserve(n);
    for (const qsizetype i : order_) {
        starts_.push_back(bars[i].span.start);
        ends_.push_back(bars[i].span.end);
        reach_.push_back(reach_.empty() ? ends_.back() : std::max(reach_.back(), ends_.back()));
    }
}

// A bar counts as at least `least` long. For bars 0 to 1, 2 to 2.1 and 6 to 7, asking for 3 to 5
// with least 1 finds the second, since 2 + 1 reaches 3. Indexes come back in list order.
std::vector<qsizetype> TimelineBarIndex::meeting(double from, double to, double least) const {
    std::vector<qsizetype> found;
    if (!(from <= to)) return found;
    // Only bars starting by `to` can meet the stretch; of those, the ones
    // before the first whose running reach gets to `from` end earlier, and
    // so do the ones too early for even their shortest drawing to get there.
    const auto last = std::upper_bound(starts_.begin(), starts_.end(), to) - starts_.begin();
    const auto reaching = std::lower_bound(reach_.begin(), reach_.end(), from) - reach_.begin();
    const auto shortest = std::lower_bound(starts_.begin(), starts_.end(), from - least) - starts_.begin();
    for (auto k = std::min(reaching, shortest); k < last; ++k)
        if (std::max(ends_[std::size_t(k)], starts_[std::size_t(k)] + least) >= from) found.push_back(order_[std::size_t(k)]);
    std::sort(found.begin(), found.end());
    return found;
}

// The bar and its targets are held for the whole drag, and key_ is made once, so it stays the same
// over every move.
TimelineBarDrag::TimelineBarDrag(const TimelineBarSpec& bar, TimelineEdge edge, QList<double> snapTargets)
    : bar_(bar), edge_(edge), snapTargets_(std::move(snapTargets)),
      key_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
    snapTargets_.removeIf([](double t) { return !std::isfinite(t); });
}

// dx is the whole offset since the drag began, not a step, because each call starts again from
// bar_.span. Once past the threshold moved_ stays set, so going back near the start still gives a
// span.
std::optional<TimeSpan> TimelineBarDrag::move(double dx, double pixelsPerSecond) {
    if (!std::isfinite(dx) || !(pixelsPerSecond > 0) || !std::isfinite(pixelsPerSecond)) return std::nullopt;
    if (!moved_ && std::abs(dx) < TimelineBars::moveThreshold) return std::nullopt;
    moved_ = true;
    const TimeSpan base = bar_.span;
    // A bar already shorter than shortestEdit has its own length as the minimum, so the drag
    // doesn't force it longer.
    const double minimum = std::min(base.end - base.start, TimelineBars::shortestEdit);
    const TimeRange bounds = edge_ == TimelineEdge::body ? bar_.moveBounds : bar_.trimBounds;
    // Points become seconds here: at 50 pixels per second, a dx of 100 is 2 seconds. Dividing
    // snapPoints likewise keeps the snap distance equal on screen at every scale.
    return TimelineRange::retimed(base, edge_, dx / pixelsPerSecond, bounds, minimum, snapTargets_,
                                  TimelineBars::snapPoints / pixelsPerSecond);
}

}  // namespace pelmar
