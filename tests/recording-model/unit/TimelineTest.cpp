// The project's arithmetic between recording time and output time, the zoom
// rectangle and the opacity of timed marks.
#include "recording-model/core/EditorProject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelmar {
namespace {

// Checks how a project turns its segments, zooms and marks into times, rectangles and opacities,
// with NaN and infinity among the inputs. withSegments and withZooms build the projects in memory
// rather than from JSON, so values that decoding would limit or JSON cannot express still reach
// the arithmetic. Segment results are reduced to Span before comparing, because random ids would
// make equal ranges differ. The easing is compared bit for bit, while marks are allowed a small
// tolerance.
const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

// A segment without its id. The defaulted comparison also means that a NaN left in a result can
// never match an expected row.
struct Span {
    double start, end, speed;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const QList<VideoSegment>& segments) {
    std::vector<Span> result;
    for (const VideoSegment& s : segments) result.push_back({s.start, s.end, s.speed});
    return result;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Span; without it, failures would show raw bytes.
void PrintTo(const Span& s, std::ostream* os) { *os << s.start << "..." << s.end << " x" << s.speed; }

// Nothing is checked or limited here, so tests can pass zero, negative and non-finite speeds. Each
// segment gets a fresh id.
EditorProject withSegments(std::initializer_list<Span> list, double exportSpeed = 1) {
    EditorProject project;
    for (const Span& s : list) project.segments.append({.start = s.start, .end = s.end, .speed = s.speed});
    project.exportSettings.speed = exportSpeed;
    return project;
}

TEST(Timeline, KeptSegmentsAreClampedCleanedAndNeverEmpty) {
    // Bounds are cut to the recording, so 10...20 of 15 seconds becomes 10...15. Segments left
    // empty, reversed or with non-finite bounds are dropped, whereas an unusable speed only
    // becomes 1. If nothing remains, the whole recording stands in, with length 0 when the
    // duration is unusable. List order and repeats are kept, as they decide what plays when.
    const struct {
        const char* what;
        EditorProject project;
        double duration;
        std::vector<Span> kept;
    } rows[] = {
        {"no segments", withSegments({}), 12, {{0, 12, 1}}},
        {"clamped at the end", withSegments({{10, 20, 1}}), 15, {{10, 15, 1}}},
        {"clamped at 0", withSegments({{-3, 4, 1}}), 15, {{0, 4, 1}}},
        {"past the end, alone", withSegments({{20, 30, 1}}), 15, {{0, 15, 1}}},
        {"past the end, among others", withSegments({{20, 30, 1}, {1, 2, 1}}), 15, {{1, 2, 1}}},
        {"unusable speeds",
         withSegments({{0, 1, 0}, {1, 2, -1}, {2, 3, nan}, {3, 4, inf}}),
         5,
         {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}}},
        {"non-finite bounds", withSegments({{nan, 2, 1}, {0, inf, 1}, {2, 3, 2}}), 5, {{2, 3, 2}}},
        {"empty and reversed", withSegments({{3, 3, 1}, {4, 2, 1}}), 5, {{0, 5, 1}}},
        {"out of order and repeated",
         withSegments({{4, 5, 1}, {0, 2, 1}, {4, 5, 1}}),
         5,
         {{4, 5, 1}, {0, 2, 1}, {4, 5, 1}}},
        {"duration not finite", withSegments({{0, 2, 1}}), inf, {{0, 0, 1}}},
        {"duration NaN", withSegments({{0, 2, 1}}), nan, {{0, 0, 1}}},
        {"duration 0", withSegments({{0, 2, 1}}), 0, {{0, 0, 1}}},
        {"duration negative", withSegments({}), -4, {{0, 0, 1}}},
    };
    for (const auto& row : rows) EXPECT_EQ(spans(row.project.keptSegments(row.duration)), row.kept) << row.what;
}

TEST(Timeline, KeptSegmentsKeepTheirIdsAndTheFallbackHasOneFixedId) {
    EditorProject project = withSegments({{0, 1, 1}});
    EXPECT_EQ(project.keptSegments(5).at(0).id, project.segments.at(0).id);
    const EditorProject empty;
    EXPECT_EQ(empty.keptSegments(5).at(0).id, EditorProject::wholeRecordingID);
    EXPECT_EQ(empty.keptSegments(5), empty.keptSegments(5));
}

TEST(Timeline, OutputDurationFollowsSegmentAndExportSpeeds) {
    // Each kept segment lasts its length divided by its speed, and the sum is divided by the
    // export speed. For 0...4 at 2 and 6...10 at 1 that is 2 + 4 = 6. Export speeds of 0 and -1
    // act as 1.
    const struct {
        EditorProject project;
        double raw;
        double output;
    } rows[] = {
        {withSegments({}), 12, 12},
        {withSegments({}, 2), 12, 6},
        {withSegments({}, 0), 12, 12},
        {withSegments({}, -1), 12, 12},
        {withSegments({{0, 4, 2}, {6, 10, 1}}), 10, 6},
        {withSegments({{0, 10, 1}}, 2), 10, 5},
        {withSegments({{0, 10, 0.5}}), 10, 20},
        {withSegments({}), nan, 0},
    };
    for (const auto& row : rows) EXPECT_DOUBLE_EQ(row.project.outputDuration(row.raw), row.output);
}

TEST(Timeline, OutputTimeMapsToRecordingTime) {
    // Output 0...2 plays 0...4 at double speed and output 2...6 plays 6...10, so 2.5 is half a
    // second into the second segment, at 6.5.
    const EditorProject twoSegments = withSegments({{0, 4, 2}, {6, 10, 1}});
    const EditorProject doubled = withSegments({{0, 10, 1}}, 2);
    const struct {
        // Held by reference, so the projects must be named variables that outlive the table.
        const EditorProject& project;
        double output;
        // Times outside the output have no counterpart and are not pulled to the nearest end: 6.01
        // is past the 6 seconds of output.
        std::optional<double> raw;
    } rows[] = {
        {twoSegments, 0, 0},
        {twoSegments, 1, 2},
        {twoSegments, 2, 4},  // the boundary belongs to the earlier segment
        {twoSegments, 2.5, 6.5},
        {twoSegments, 6, 10},
        {twoSegments, 6.01, std::nullopt},
        {twoSegments, -0.1, std::nullopt},
        {twoSegments, nan, std::nullopt},
        {twoSegments, inf, std::nullopt},
        {doubled, 1, 2},
        {doubled, 5, 10},
        {doubled, 5.5, std::nullopt},
    };
    for (const auto& row : rows) {
        const std::optional<double> raw = row.project.sourceTime(row.output, 10);
        ASSERT_EQ(raw.has_value(), row.raw.has_value()) << row.output;
        if (raw) EXPECT_DOUBLE_EQ(*raw, *row.raw) << row.output;
    }
}

TEST(Timeline, TheEaseTakesExactly32Halvings) {
    // The same bisection with another count gives another last bit somewhere.
    const auto eased = [](double x, int halvings) {
        const auto curve = [](double s) {
            return 3 * (1 - s) * (1 - s) * s * 0.65 + 3 * (1 - s) * s * s * 0.35 + s * s * s;
        };
        double low = 0, high = 1;
        // The conditional picks which bound to overwrite with the midpoint. This works because the
        // curve rises steadily from 0 to 1; after 32 rounds the interval is 2 to the power of -32
        // wide.
        for (int i = 0; i < halvings; ++i) (curve((low + high) / 2) < x ? low : high) = (low + high) / 2;
        const double s = (low + high) / 2;
        return 3 * (1 - s) * s * s + s * s * s;
    };
    bool differs31 = false, differs33 = false;
    // Steps of 1/64 are exact in binary, so the loop really reaches x = 1.
    for (double x = 0; x <= 1; x += 1.0 / 64) {
        EXPECT_EQ(zoomEasing(x), eased(x, 32)) << x;
        differs31 |= zoomEasing(x) != eased(x, 31);
        differs33 |= zoomEasing(x) != eased(x, 33);
    }
    EXPECT_TRUE(differs31 && differs33);
    // The search ends about 1e-10 short of 1, but the curve is flat there and the error of roughly
    // 4e-20 rounds away. At 0 the same tiny error remains visible, hence a bound instead of
    // equality.
    EXPECT_EQ(zoomEasing(1), 1.0);
    EXPECT_LT(zoomEasing(0), 1e-18);
    EXPECT_NEAR(zoomEasing(0.5), 0.5, 1e-9);
}

// Rectangles are in fractions of the frame: side 1 at the origin is the whole frame, and a full
// zoom has side 1 / level.
QRectF square(double x, double y, double side) { return QRectF(x, y, side, side); }

EditorProject withZooms(QList<ZoomSegment> zooms) {
    EditorProject project;
    project.zooms = std::move(zooms);
    return project;
}

TEST(Timeline, TheZoomRectangleEasesInHoldsAndEasesOut) {
    const ZoomSegment centred{.start = 1, .end = 5, .level = 2, .followsCursor = false};
    const EditorProject one = withZooms({centred});
    EXPECT_EQ(one.zoomRect(3, {}), square(0.25, 0.25, 0.5));
    for (double t : {0.0, 0.99, 1.0, 5.0, 5.01, nan}) EXPECT_EQ(one.zoomRect(t, {}), square(0, 0, 1)) << t;
    const QRectF rising = one.zoomRect(1.35, {});
    EXPECT_GT(rising.width(), 0.5);
    EXPECT_LT(rising.width(), 1);
    // The ramp lasts 0.7 seconds, so 1.35 is halfway in. The scale is then about 1 + 0.5 * (2 - 1)
    // = 1.5 and the width about 0.67.
    EXPECT_EQ(rising.width(), 1 / (zoomEasing((1.35 - 1) / 0.7) + 1));

    ZoomSegment corner = centred;
    // Centred on 0.95, a side of 0.5 would reach from 0.7 to 1.2, so the left edge moves to 0.5;
    // vertically, -0.2 moves to 0.
    corner.focusPoint = {0.95, 0.05};
    EXPECT_EQ(withZooms({corner}).zoomRect(3, {}), square(0.5, 0, 0.5)) << "pushed back inside the frame";
    corner.focusPoint = {nan, inf};
    EXPECT_EQ(withZooms({corner}).zoomRect(3, {}), square(0.25, 0.25, 0.5));
    corner.level = 0.5;
    EXPECT_EQ(withZooms({corner}).zoomRect(3, {}), square(0, 0, 1)) << "levels below 1 act as 1";

    EditorProject off = one;
    off.autoZoomEnabled = false;
    EXPECT_EQ(off.zoomRect(3, {}), square(0, 0, 1));
    off.autoZoomEnabled = true;
    EXPECT_EQ(off.zoomRect(3, {}), square(0.25, 0.25, 0.5)) << "the same zoom comes back";
    ZoomSegment switchedOff = centred;
    switchedOff.isOn = false;
    EXPECT_EQ(withZooms({switchedOff}).zoomRect(3, {}), square(0, 0, 1));
    ZoomSegment infinite = centred;
    infinite.level = inf;
    EXPECT_EQ(withZooms({infinite}).zoomRect(3, {}), square(0, 0, 1));
}

TEST(Timeline, AmongOverlappingZoomsTheOneFurthestIntoItsEaseWins) {
    const ZoomSegment early{.start = 0, .end = 10, .level = 2, .focusPoint = {0, 0}, .followsCursor = false};
    // At 5 this zoom is (5 - 4.8) / 0.7, or about 0.29, into its ramp. By 6 progress is capped at
    // 1 for both, which leaves the list order to break the tie.
    const ZoomSegment late{.start = 4.8, .end = 10, .level = 4, .focusPoint = {1, 1}, .followsCursor = false};
    // At 5 the early zoom is fully in; the late one has just started.
    EXPECT_EQ(withZooms({late, early}).zoomRect(5, {}), square(0, 0, 0.5));
    // At 6 both are fully in: the earlier in the list wins.
    EXPECT_EQ(withZooms({late, early}).zoomRect(6, {}), square(0.75, 0.75, 0.25));
    EXPECT_EQ(withZooms({early, late}).zoomRect(6, {}), square(0, 0, 0.5));

    // 2...3 never reaches full progress; at 2.5 the smaller ramp decides.
    const ZoomSegment brief{.start = 2, .end = 3, .level = 2, .followsCursor = false};
    EXPECT_EQ(withZooms({brief}).zoomRect(2.5, {}).width(), 1 / (zoomEasing((2.5 - 2) / 0.7) + 1));
}

TEST(Timeline, AZoomThatFollowsTheCursorTakesTheLastSampleNotAfterT) {
    const QList<CursorSample> cursor{{.time = 1, .position = {0.2, 0.3}}, {.time = 2, .position = {0.8, 0.7}}};
    // followsCursor keeps its default of true, so the focus point counts only when there are no
    // samples.
    const EditorProject project = withZooms({ZoomSegment{.start = 0, .end = 10, .level = 2, .focusPoint = {0.9, 0.9}}});
    const struct {
        double t;
        // Samples are not blended: 1.5 still uses the one at 1, and 0.75, before the first sample,
        // uses it too. An x of 0.2 becomes 0.25, half the rectangle's width from the edge.
        QPointF centre;
    } rows[] = {{1.5, {0.25, 0.3}}, {0.75, {0.25, 0.3}}, {2, {0.75, 0.7}}, {9, {0.75, 0.7}}};
    for (const auto& row : rows) EXPECT_EQ(project.zoomRect(row.t, cursor).center(), row.centre) << row.t;
    EXPECT_EQ(project.zoomRect(1.5, {}).center(), QPointF(0.75, 0.75)) << "without samples, the focus point";
}

TEST(Timeline, MarksFadeInAndOutLinearly) {
    const TimedMark faded{.start = 1, .end = 3, .fadeIn = 0.5, .fadeOut = 0.5};
    // A fade of zero or less means none, so the mark is fully visible at its very first and last
    // moment, where the faded one is at 0 when it starts.
    const TimedMark sharp{.start = 1, .end = 3, .fadeIn = 0, .fadeOut = -1};
    const TimedMark defaults{.start = 0, .end = 2};
    const struct {
        const TimedMark& mark;
        double t;
        double opacity;
    } rows[] = {
        {faded, 1.25, 0.5}, {faded, 2, 1},      {faded, 2.75, 0.5}, {faded, 3.01, 0},      {faded, 0.99, 0},
        {faded, 1, 0},      {faded, nan, 0},    {sharp, 1, 1},      {sharp, 3, 1},         {sharp, 3.01, 0},
        {sharp, 0.99, 0},   {defaults, 0.3, 1}, {defaults, 1.7, 1}, {defaults, 0.15, 0.5},
    };
    // A tolerance is needed because values such as (2 - 1.7) / 0.3 are not exact in binary.
    for (const auto& row : rows) EXPECT_NEAR(row.mark.opacity(row.t), row.opacity, 1e-12) << row.t;
}

}  // namespace
}  // namespace pelmar
