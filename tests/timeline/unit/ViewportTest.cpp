// The timeline's arithmetic: fit and clamp, zoom about an anchor, pan and
// reveal limits, ticks, lanes, free gaps, neighbour bounds and retiming.
#include "timeline/core/TimelineViewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace pelmar;

namespace {

void setUp(TimelineViewport& v, double width, double duration, double offset = 0) {
    v.setMetrics({offset, width});
    v.setDuration(duration);
}

struct FitCase {
    double width, duration;
    std::optional<double> requested;
    double scale;
};

const FitCase kFitCases[] = {
    {454, 10, std::nullopt, 40}, {454, 10, 500, 240}, {454, 10, 20, 40},
    {40, 0.05, std::nullopt, 10}, {40, 0.05, 1000, 240}, {40, 0.05, 5, 10},
    {3000, 1, std::nullopt, 2946},  // fit above 240 is the only scale
};

TEST(TimelineViewport, FitAndClamp) {
    for (const FitCase& row : kFitCases) {
        TimelineViewport v;
    setUp(v, row.width, row.duration);
        if (row.requested) {
            // A request is made through zoom: from fit by the factor that asks for it.
            v.zoom(*row.requested / v.fitScale(), 0);
        }
        EXPECT_DOUBLE_EQ(v.geometry().pixelsPerSecond, row.scale) << row.width << " " << row.duration;
        EXPECT_EQ(v.geometry().duration, row.duration);
    }
}

TEST(TimelineViewport, ZoomKeepsTheTimeUnderTheAnchor) {
    TimelineViewport v;
    setUp(v, 454, 10);
    double scrolled = -1;
    QObject::connect(&v, &TimelineViewport::offsetChanged, [&](double offset) { scrolled = offset; });
    v.zoom(2, 100);
    EXPECT_DOUBLE_EQ(v.geometry().pixelsPerSecond, 80);
    EXPECT_DOUBLE_EQ(v.metrics().offset, 94);  // 2.35 s * 80 + 6 - 100
    EXPECT_DOUBLE_EQ(scrolled, 94);
    EXPECT_EQ(v.requestedScale(), 80);
}

TEST(TimelineViewport, ZoomingOutToFitReturnsToFitMode) {
    TimelineViewport v;
    setUp(v, 454, 10);
    v.zoom(4, 200);
    v.zoom(0.5, 200);
    v.zoom(0.1, 200);
    EXPECT_FALSE(v.requestedScale());
    EXPECT_DOUBLE_EQ(v.geometry().pixelsPerSecond, 40);
    const double offset = v.metrics().offset;
    int moved = 0;
    QObject::connect(&v, &TimelineViewport::offsetChanged, [&] { ++moved; });
    v.zoom(0.5, 100);  // already at fit: nothing moves
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(v.metrics().offset, offset);
}

TEST(TimelineViewport, BadFactorsAndEmptyViewportsChangeNothing) {
    for (const double factor : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        TimelineViewport v;
    setUp(v, 454, 10, 0);
        v.zoom(factor, 100);
        EXPECT_FALSE(v.requestedScale()) << factor;
        EXPECT_EQ(v.metrics().offset, 0);
    }
    TimelineViewport empty;
    setUp(empty, 0, 10);
    empty.zoom(2, 0);
    EXPECT_FALSE(empty.requestedScale());
    TimelineViewport none;
    setUp(none, 454, 0);
    none.zoom(2, 0);
    EXPECT_FALSE(none.requestedScale());
}

TEST(TimelineViewport, PanAndRevealStayInsideTheContent) {
    TimelineViewport v;
    setUp(v, 454, 10);
    v.zoom(4, 0);  // 160 pt/s: content 1654 pt
    v.pan(-500);
    EXPECT_EQ(v.metrics().offset, 0);
    v.pan(5000);
    EXPECT_DOUBLE_EQ(v.metrics().offset, 1654 - 454);
    // Reveal: a visible time stays; one out of view lands a quarter in.
    v.pan(-5000);
    v.reveal(1, false);
    EXPECT_EQ(v.metrics().offset, 0);
    v.reveal(5, false);
    EXPECT_DOUBLE_EQ(v.metrics().offset, 5 * 160 + 6 - 0.25 * 454);
    // While playing, 24 pt from the right edge is already out of view.
    const double offset = v.metrics().offset;
    const double nearRight = (offset + 454 - 20 - 6) / 160;
    v.reveal(nearRight, false);
    EXPECT_EQ(v.metrics().offset, offset);
    v.reveal(nearRight, true);
    EXPECT_DOUBLE_EQ(v.metrics().offset, nearRight * 160 + 6 - 0.25 * 454);
    // Content narrower than the view pans to 0.
    TimelineViewport empty;
    setUp(empty, 454, 0, 30);
    empty.pan(10);
    EXPECT_EQ(empty.metrics().offset, 0);
}

TEST(TimelineViewport, FitGoesBackToTheStart) {
    TimelineViewport v;
    setUp(v, 454, 10);
    v.zoom(4, 300);
    v.fit();
    EXPECT_FALSE(v.requestedScale());
    EXPECT_EQ(v.metrics().offset, 0);
}

struct TickCase {
    double pixelsPerSecond;
    TimelineTicks ticks;
};

const TickCase kTickCases[] = {
    {44, {1, 5}}, {20, {5, 5}}, {440, {0.1, 1}}, {250, {0.2, 2}}, {0.01, {600, 1}}, {40, {2, 5}}, {4, {15, 5}},
};

TEST(TimelineTicks, Layout) {
    for (const TickCase& row : kTickCases)
        EXPECT_EQ(TimelineTicks::layout(row.pixelsPerSecond), row.ticks) << row.pixelsPerSecond;
}

TEST(TimelineTicks, VisibleIndices) {
    const TimelineTicks ticks{1, 5};
    EXPECT_EQ(ticks.indices({0.95, 2.05}, 2), (std::pair<long long, long long>{4, 11}));
    EXPECT_EQ(ticks.indices({0, 100}, 2), (std::pair<long long, long long>{0, 11}));  // none after the duration
    EXPECT_EQ(ticks.indices({5, 6}, 2), (std::pair<long long, long long>{0, 0}));
}

TEST(TimelineLanes, Assign) {
    EXPECT_EQ(TimelineLanes::assign({{0, 2}, {1, 3}, {2, 4}}), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(TimelineLanes::assign({{1, 2}, {1, 2}, {1, 2}}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(TimelineLanes::assign({{5, 6}, {0, 5}, {0, 1}}), (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(TimelineLanes::assign({}).empty());
}

// The greedy partition as stated: each span, by start, takes the lowest lane
// whose last span has ended by then.
std::vector<int> lanesOneByOne(const QList<TimeSpan>& spans) {
    std::vector<int> result(std::size_t(spans.size()));
    std::vector<qsizetype> order(std::size_t(spans.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return spans[a].start < spans[b].start; });
    std::vector<double> ends;
    for (const qsizetype i : order) {
        std::size_t lane = 0;
        while (lane < ends.size() && !(ends[lane] <= spans[i].start)) ++lane;
        if (lane == ends.size()) ends.push_back(0);
        ends[lane] = spans[i].end;
        result[std::size_t(i)] = int(lane);
    }
    return result;
}

TEST(TimelineLanes, ManySpansGetTheLanesOfTheGreedyPartition) {
    std::mt19937 random(44);
    std::uniform_int_distribution<int> count(1, 40), step(0, 30), length(0, 12);
    for (int n = 0; n < 300; ++n) {
        QList<TimeSpan> spans;
        for (int k = count(random); k > 0; --k) {
            const double start = step(random) * 0.25;
            spans.append({start, start + length(random) * 0.25});
        }
        EXPECT_EQ(TimelineLanes::assign(spans), lanesOneByOne(spans)) << "set " << n;
    }
    // A thousand marks over one another: a lane each, in order.
    QList<TimeSpan> stacked(1000, TimeSpan{1, 5});
    std::vector<int> expected(1000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(TimelineLanes::assign(stacked), expected);
}

TEST(TimelineRange, FreeGap) {
    const QList<TimeSpan> spans{{0, 2}, {8, 10}};
    EXPECT_EQ(TimelineRange::freeGap(5, spans, 12), (TimeRange{2, 8}));
    EXPECT_FALSE(TimelineRange::freeGap(8, spans, 12));  // at a start: inside
    EXPECT_EQ(TimelineRange::freeGap(2, spans, 12), (TimeRange{2, 8}));  // at an end: the gap starts there
    EXPECT_EQ(TimelineRange::freeGap(11, spans, 12), (TimeRange{10, 12}));
    EXPECT_EQ(TimelineRange::freeGap(15, spans, 12), (TimeRange{10, 12}));
    EXPECT_EQ(TimelineRange::freeGap(20, {{0, 14}}, 12), (TimeRange{14, 14}));  // past the limit: zero width
    EXPECT_EQ(TimelineRange::freeGap(1, {}, 12), (TimeRange{0, 12}));
}

TEST(TimelineRange, NeighbourBounds) {
    EXPECT_EQ(TimelineRange::neighbourBounds({3, 4}, {{0, 2}, {6, 8}}, 10), (TimeRange{2, 6}));
    EXPECT_EQ(TimelineRange::neighbourBounds({3, 4}, {}, 10), (TimeRange{0, 10}));
    // Overlapping neighbours never exclude the span itself.
    EXPECT_EQ(TimelineRange::neighbourBounds({3, 7}, {{0, 5}, {6, 8}}, 10), (TimeRange{3, 7}));
}

TEST(TimelineRange, Retimed) {
    using TimelineRange::retimed;
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::body, 3, {0, 6}, 0.3, {}, 0.1), (TimeSpan{4, 6}));
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::body, 1, {0, 10}, 0.3, {4.95}, 0.1), (TimeSpan{2.95, 4.95}));
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::start, 5, {0, 10}, 0.3, {}, 0.1), (TimeSpan{3.7, 4}));
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::start, -1, {1.5, 10}, 0.3, {}, 0.1), (TimeSpan{1.5, 4}));
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::end, -5, {0, 10}, 0.3, {}, 0.1), (TimeSpan{2, 2.3}));
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::end, 0.97, {0, 10}, 0.3, {5}, 0.1), (TimeSpan{2, 5}));
    // A minimum equal to the length: the start moves left only.
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::start, 1, {0, 10}, 2, {}, 0.1), (TimeSpan{2, 4}));
    EXPECT_EQ(retimed({2, 4}, TimelineEdge::start, -1, {0, 10}, 2, {}, 0.1), (TimeSpan{1, 4}));
    // Bounds narrower than the span: the lower bound wins.
    EXPECT_EQ(retimed({2, 6}, TimelineEdge::body, 1, {3, 5}, 0.3, {}, 0.1), (TimeSpan{3, 7}));
    // The start snaps, the end does not, where (start + length) - length is not start in floating point.
    EXPECT_EQ(retimed({0, 2}, TimelineEdge::body, 0.1 + 0.2, {0, 10}, 0.3, {0.25}, 0.1), (TimeSpan{0.25, 2.25}));
    // Equally near targets: the earliest listed.
    EXPECT_EQ(TimelineRange::snap(1, {1.5, 0.5}, 0.6), 1.5);
}

}  // namespace
