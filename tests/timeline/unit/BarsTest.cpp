// The timeline's bars without a widget: the drag tracker, trim and move
// bounds, snap targets, labels, the hover ghost, the refusal cue and the
// Marks track's height.
#include "recording-model/core/EditorProject.h"
#include "timeline/core/TimelineBars.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>
#include <random>

using namespace pelmar;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The spans go in as given, neither sorted nor clamped, so that tests can pass reversed,
// overlapping or non-finite ones. Clip i is span i, each with an id of its own.
EditorProject clipsAt(const QList<TimeSpan>& spans) {
    EditorProject p;
    for (const TimeSpan& s : spans) p.segments.append({QUuid::createUuid(), s.start, s.end, 1});
    return p;
}

TimelineBarSpec barOf(TimeSpan span, TimeRange bounds) {
    TimelineBarSpec bar;
    bar.span = span;
    bar.trimBounds = bar.moveBounds = bounds;
    return bar;
}

// One drag at a fixed scale. Each travel value is the whole distance from the press, not a step
// from the value before, and an empty last means the drag never began.
struct DragCase {
    const char* what;
    TimeSpan span;
    TimelineEdge edge;
    QList<double> travel;  // points, from the press, in order
    QList<double> snaps;
    std::optional<TimeSpan> last;  // what the last step hands the model
};

// At 40 pt/s: 1 pt is 0.025 s, the snap threshold 6 pt is 0.15 s.
const DragCase kDrags[] = {
    {"under 2 pt is still a press", {2, 4}, TimelineEdge::body, {1.9}, {}, std::nullopt},
    {"vertical wobble never counts", {2, 4}, TimelineEdge::body, {0, 1, -1.5}, {}, std::nullopt},
    {"2 pt moves", {2, 4}, TimelineEdge::body, {2}, {}, TimeSpan{2.05, 4.05}},
    {"back to the press is a move back", {2, 4}, TimelineEdge::body, {4, 0}, {}, TimeSpan{2, 4}},
    {"the end stops 0.3 s after the start", {2, 4}, TimelineEdge::end, {-400}, {}, TimeSpan{2, 2.3}},
    {"a 0.2 s bar keeps its own length", {2, 2.2}, TimelineEdge::end, {-400}, {}, TimeSpan{2, 2.2}},
    {"the start stops at the lower bound", {2, 4}, TimelineEdge::start, {-400}, {}, TimeSpan{0, 4}},
    {"the body stops at the upper bound", {2, 4}, TimelineEdge::body, {400}, {}, TimeSpan{6, 8}},
    {"a target 5 pt away snaps", {2, 4}, TimelineEdge::end, {40}, {5.125}, TimeSpan{2, 5.125}},
    {"a target 7 pt away does not", {2, 4}, TimelineEdge::end, {40}, {5.175}, TimeSpan{2, 5}},
};

// A point of travel is turned into seconds, then snapped and bounded. 40 pt moves the end from 4
// to 5 s; a target at 5.125 is 0.125 s or 5 pt away and takes it, one at 5.175 is 7 pt away and
// does not.
TEST(TimelineBarDrag, TravelThresholdBoundsMinimumAndSnapping) {
    for (const DragCase& row : kDrags) {
        TimelineBarDrag drag(barOf(row.span, {0, 8}), row.edge, row.snaps);
        std::optional<TimeSpan> last;
        // Distance from the press counts, not the path: 0, 1, -1.5 covers 3.5 pt of path and stays
        // a press. Once begun a drag stays one, so 4 then 0 hands over the original span.
        for (double dx : row.travel) last = drag.move(dx, 40);
        // An assertion, because the lines below read both optionals and must not do so when only
        // one of them holds a span.
        ASSERT_EQ(last.has_value(), row.last.has_value()) << row.what;
        EXPECT_EQ(drag.moved(), row.last.has_value()) << row.what;
        if (!last) continue;
        EXPECT_NEAR(last->start, row.last->start, 1e-9) << row.what;
        EXPECT_NEAR(last->end, row.last->end, 1e-9) << row.what;
    }
}

TEST(TimelineBarDrag, OneUpperCaseKeyPerDrag) {
    const TimelineBarSpec bar = barOf({2, 4}, {0, 8});
    TimelineBarDrag first(bar, TimelineEdge::body, {}), second(bar, TimelineEdge::body, {});
    // Taken before the first move, so that the comparison after two moves shows the key does not
    // change in the course of a drag.
    const QString key = first.key();
    first.move(10, 40);
    first.move(30, 40);
    EXPECT_EQ(first.key(), key);
    EXPECT_NE(second.key(), key);
    // Upper case and without braces, unlike what QUuid::toString() gives by default.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(key)
                    .hasMatch())
        << key.toStdString();
}

TEST(TimelineBarDrag, HandsTheModelOnlyFiniteSpansInsideTheBounds) {
    // The targets are as bad as the travel: a NaN or infinite one must not win the snap and end up
    // in the span.
    TimelineBarDrag drag(barOf({2, 4}, {1, 5}), TimelineEdge::body, {kNaN, kInf, 3});
    for (double dx : {5.0, -1e300, 1e300, kNaN, kInf}) {
        const std::optional<TimeSpan> s = drag.move(dx, 40);
        // No span at all is an accepted answer to a bad distance; a span that is not finite or
        // leaves the bounds is not.
        if (!s) continue;
        EXPECT_TRUE(std::isfinite(s->start) && std::isfinite(s->end)) << dx;
        EXPECT_LE(1, s->start);
        EXPECT_LE(s->start, s->end);
        EXPECT_LE(s->end, 5);
    }
    // At a scale of 0 points cannot be turned into seconds, so nothing is handed over although 5
    // pt is past the threshold.
    EXPECT_FALSE(drag.move(5, 0).has_value());
}

// What the clip at index may do among its neighbours: trim is how far its edges may go, move how
// far the whole clip may.
struct ClipCase {
    const char* what;
    QList<TimeSpan> clips;
    int index;
    TimeRange trim, move;
    TimelineBarSpec::Touching touching;
};

// An edge that touches a neighbour may be trimmed into it until 0.3 s of the neighbour is left,
// while a move stops at the neighbour's edge. In the last row that gives 0 + 0.3 = 0.3 below and
// 0.55 - 0.3 = 0.25 above, which cross, so the clip's own 0.2 and 0.4 take their place.
const ClipCase kClips[] = {
    {"alone in gaps", {{1, 3}, {4, 6}, {8, 9}}, 1, {3, 8}, {3, 8}, {false, false}},
    {"touching both, rolls into them up to 0.3 s", {{0, 3}, {3.0005, 6}, {6, 10}}, 1, {0.3, 9.7}, {3, 6}, {true, true}},
    {"first clip touching its next", {{0, 3}, {3, 10}}, 0, {0, 9.7}, {0, 3}, {false, true}},
    {"apart by more than 0.001 s", {{0, 3}, {3.002, 10}}, 1, {3, 10}, {3, 10}, {false, false}},
    // Neighbours each shorter than 0.3 s: the range is widened to hold the clip.
    {"inverted bounds are widened", {{0, 0.2}, {0.2, 0.4}, {0.4, 0.55}}, 1, {0.2, 0.4}, {0.2, 0.4}, {true, true}},
};

TEST(TimelineBars, ClipBoundsAndTouching) {
    for (const ClipCase& row : kClips) {
        const QList<TimelineBarSpec> bars = TimelineBars::clips(clipsAt(row.clips), 10);
        ASSERT_EQ(bars.size(), row.clips.size()) << row.what;
        const TimelineBarSpec& bar = bars[row.index];
        EXPECT_NEAR(bar.trimBounds.lower, row.trim.lower, 1e-9) << row.what;
        EXPECT_NEAR(bar.trimBounds.upper, row.trim.upper, 1e-9) << row.what;
        EXPECT_NEAR(bar.moveBounds.lower, row.move.lower, 1e-9) << row.what;
        EXPECT_NEAR(bar.moveBounds.upper, row.move.upper, 1e-9) << row.what;
        EXPECT_EQ(bar.touching, row.touching) << row.what;
        EXPECT_LE(bar.trimBounds.lower, bar.span.start) << row.what;
        EXPECT_GE(bar.trimBounds.upper, bar.span.end) << row.what;
    }
}

// A bar's reach as TimelineRange::neighbourBounds gives it among all the
// other bars of its track, widened to hold the bar: what every bar's bounds
// must be, however they are worked out.
TimeRange reachAmongOthers(const QList<TimeSpan>& spans, qsizetype i, double duration) {
    // Removed by index, not by value: the span must not be its own neighbour, but an equal span
    // elsewhere in the track still counts as one.
    QList<TimeSpan> others = spans;
    others.removeAt(i);
    const TimeRange r = TimelineRange::neighbourBounds(spans[i], others, duration);
    return {std::min(r.lower, spans[i].start), std::max(r.upper, spans[i].end)};
}

TEST(TimelineBars, EveryBarsBoundsAreItsReachAmongTheOthers) {
    QList<QList<TimeSpan>> rows = {
        {},
        {{2, 4}},
        {{1, 2}, {3, 4}, {6, 8}},
        {{6, 8}, {1, 2}, {3, 4}},                  // out of order
        {{1, 3}, {1, 2}, {1, 5}, {4, 6}},          // equal starts
        {{0, 10}, {2, 3}, {5, 6}},                 // nested
        {{0, 4}, {3, 7}, {6, 9}},                  // overlapping
        {{0, 3}, {3, 6}, {6, 10}},                 // touching
        {{2, 2}, {2, 2}, {5, 5}},                  // empty spans
        {{-2, 1}, {9, 14}, {12, 20}},              // beyond the recording: clamped first
    };
    // And many small random tracks, starts on a coarse grid so that ties and
    // touches are common.
    std::mt19937 random(58);
    // Starts reach 10 s and lengths 4 s, so some bars run past the 10 s recording and some are
    // empty. Multiples of 0.5 are exact in floating point, so touching edges are truly equal.
    std::uniform_int_distribution<int> count(2, 9), step(0, 20), length(0, 8);
    for (int n = 0; n < 300; ++n) {
        QList<TimeSpan> spans;
        for (int k = count(random); k > 0; --k) {
            const double start = step(random) * 0.5;
            spans.append({start, start + length(random) * 0.5});
        }
        rows.append(spans);
    }
    const double duration = 10;
    for (const QList<TimeSpan>& row : rows) {
        EditorProject p = clipsAt(row);
        // The same spans serve as clips and as zooms, so each row checks both builders against one
        // reference.
        for (const TimeSpan& s : row) p.zooms.append({QUuid::createUuid(), s.start, s.end});
        QList<TimeSpan> drawn;
        // Bounds are worked out from the clamped spans, so the reference must start from them too:
        // {9, 14} counts as {9, 10} and {12, 20} as {10, 10}.
        for (const TimeSpan& s : row) drawn.append(TimelineBars::sane(s, duration));
        const QList<TimelineBarSpec> clips = TimelineBars::clips(p, duration);
        const QList<TimelineBarSpec> zooms = TimelineBars::zooms(p, duration);
        ASSERT_EQ(clips.size(), row.size());
        ASSERT_EQ(zooms.size(), row.size());
        for (qsizetype i = 0; i < row.size(); ++i) {
            const TimeRange reach = reachAmongOthers(drawn, i, duration);
            EXPECT_EQ(zooms[i].moveBounds, reach) << "zoom " << i << " of " << row.size();
            EXPECT_EQ(zooms[i].trimBounds, reach) << "zoom " << i << " of " << row.size();
            EXPECT_EQ(clips[i].moveBounds, reach) << "clip " << i << " of " << row.size();
            // A touching edge is left out because its trim bound reaches into the neighbour: in
            // {0, 3}, {3, 6}, {6, 10} the middle clip trims within 0.3 to 9.7 but moves within 3
            // to 6.
            if (!clips[i].touching.start) {
                EXPECT_EQ(clips[i].trimBounds.lower, reach.lower) << "clip " << i;
            }
            if (!clips[i].touching.end) {
                EXPECT_EQ(clips[i].trimBounds.upper, reach.upper) << "clip " << i;
            }
        }
    }
}

TEST(TimelineBarIndex, FindsExactlyTheBarsThatReachIntoAStretch) {
    std::mt19937 random(9);
    std::uniform_int_distribution<int> count(0, 60), step(0, 40), length(0, 10), window(0, 44);
    for (int n = 0; n < 300; ++n) {
        QList<TimelineBarSpec> bars;
        for (int k = count(random); k > 0; --k) {
            const double start = step(random) * 0.25;
            // Some bars are made eight times as long, up to 20 s. Such a bar still reaches into a
            // stretch long after bars that start later have ended, so a search by start alone
            // would miss it.
            bars.append(barOf({start, start + length(random) * 0.25 * (k % 7 == 0 ? 8 : 1)}, {}));
        }
        const TimelineBarIndex index(bars);
        for (int w = 0; w < 10; ++w) {
            // Stretches may begin before 0, lie past the last bar or have no width at all.
            const double from = window(random) * 0.25 - 0.5, to = from + window(random) * 0.1;
            const double least = (w % 3) * 0.3;  // bars drawn at least this long
            std::vector<qsizetype> expected;
            for (qsizetype i = 0; i < bars.size(); ++i) {
                const TimeSpan s = bars[i].span;
                // The plain scan the index must agree with, in ascending order of bar. Both ends
                // are inclusive, and least lengthens short bars: {2, 2} with 0.3 counts as
                // reaching 2.3 and so meets a stretch from 2.2.
                if (s.start <= to && std::max(s.end, s.start + least) >= from) expected.push_back(i);
            }
            EXPECT_EQ(index.meeting(from, to, least), expected) << "set " << n << ", " << from << "..." << to;
        }
    }
    EXPECT_TRUE(TimelineBarIndex().meeting(0, 10, 0).empty());
}

TEST(TimelineBars, ASharedEdgeDragLeavesTheNeighbour03Seconds) {
    const QList<TimelineBarSpec> bars = TimelineBars::clips(clipsAt({{0, 3}, {3, 10}}), 10);
    TimelineBarDrag drag(bars[0], TimelineEdge::end, {});
    // 1000 pt is 25 s, far past the end; the edge stops at 10 - 0.3.
    EXPECT_NEAR(drag.move(1000, 40)->end, 9.7, 1e-9);
    EXPECT_EQ(drag.bar().touching, (TimelineBarSpec::Touching{false, true}));
}

TEST(TimelineBars, HandEditedSpansAreDrawnInsideTheRecording) {
    // Reversed ends are swapped and ends outside are clamped. A NaN start becomes 0, but an
    // infinite end falls back to the start instead of stretching to the end of the recording.
    const struct {
        TimeSpan in, out;
    } rows[] = {{{5, 2}, {2, 5}}, {{-3, 12}, {0, 10}}, {{kNaN, 4}, {0, 4}}, {{3, kInf}, {3, 3}}, {{11, 14}, {10, 10}}};
    for (const auto& row : rows) EXPECT_EQ(TimelineBars::sane(row.in, 10), row.out) << row.in.start << " " << row.in.end;
    EditorProject p = clipsAt({{5, 2}, {kNaN, kInf}});
    p.zooms.append({QUuid::createUuid(), 9, 30});
    for (const auto& bars : {TimelineBars::clips(p, 10), TimelineBars::zooms(p, 10)})
        for (const TimelineBarSpec& bar : bars) {
            // Comparisons with NaN are false, so this also fails for a bar that kept one.
            EXPECT_TRUE(bar.span.start <= bar.span.end && bar.span.end <= 10);
            EXPECT_TRUE(bar.trimBounds.lower <= bar.span.start && bar.span.end <= bar.trimBounds.upper);
        }
}

TEST(TimelineBars, SnapTargetsInOrderWithoutTheDraggedBar) {
    EditorProject p = clipsAt({{0, 4}, {4, 10}});
    p.zooms.append({QUuid::createUuid(), 2, 3});
    TimedMark mark;
    mark.start = 6;
    mark.end = 9;
    p.marks.append(mark);
    // The order is part of the result, since TimelineRange::snap takes the earliest listed of
    // equally near targets: the recording's ends, the 7.5 passed in, then clips, zooms and marks.
    // Repeated times are kept.
    EXPECT_EQ(TimelineBars::snapTargets(p, 10, 7.5, TimelineBarSpec::Track::video, p.segments[1].id),
              (QList<double>{0, 10, 7.5, 0, 4, 2, 3, 6, 9}));
    EXPECT_EQ(TimelineBars::snapTargets(p, 10, 7.5, TimelineBarSpec::Track::zoom, p.zooms[0].id),
              (QList<double>{0, 10, 7.5, 0, 4, 4, 10, 6, 9}));
    // An id of one kind does not exclude another kind's bar.
    EXPECT_EQ(TimelineBars::snapTargets(p, 10, 7.5, TimelineBarSpec::Track::mark, p.zooms[0].id).size(), 11);
}

TEST(TimelineBars, Labels) {
    EXPECT_EQ(TimelineBars::speedSuffix(1), QString());
    // The speed is written with the locale's decimal sign, whereas the zoom labels below are
    // expected with a dot and one decimal.
    EXPECT_EQ(TimelineBars::speedSuffix(1.5), QStringLiteral("  ") + QLocale().toString(1.5) + QStringLiteral("x"));
    EXPECT_EQ(TimelineBars::zoomLabel(2), QStringLiteral("2.0x"));
    EXPECT_EQ(TimelineBars::zoomLabel(1.75), QStringLiteral("1.8x"));
    const QStringList names{"Arrow", "Rectangle", "Ellipse", "Draw", "Text", "Blur", "Step counter"};
    QSet<QString> keys;
    for (Mark::Kind kind : kAllMarkKinds) {
        // The names are looked up by the kind's number, so the list above must keep the order of
        // the enum and grow with it.
        EXPECT_EQ(TimelineBars::markName(kind), names[int(kind)]);
        keys.insert(TimelineBars::markKey(kind));
    }
    // Comparing sets leaves the order open but still catches a key used twice, as the set would
    // then be smaller.
    EXPECT_EQ(keys, (QSet<QString>{"a", "r", "o", "d", "t", "b", "n"}));
}

TEST(TimelineBars, MarkLanesAndTrackHeight) {
    EditorProject p;
    for (TimeSpan s : {TimeSpan{0, 3}, TimeSpan{1, 4}, TimeSpan{2, 5}, TimeSpan{3, 6}}) {
        TimedMark m;
        m.start = s.start;
        m.end = s.end;
        p.marks.append(m);
    }
    QList<int> lanes;
    for (const TimelineBarSpec& bar : TimelineBars::marks(p, 10)) {
        lanes.append(bar.lane);
        EXPECT_EQ(bar.moveBounds, (TimeRange{0, 10}));
    }
    // The fourth mark starts at 3, just as the first one ends, and so gets lane 0 back. Marks may
    // overlap, which is why each can move over the whole recording.
    EXPECT_EQ(lanes, (QList<int>{0, 1, 2, 0}));
    // No lanes takes the height of one; three lanes add 44 for each of the two further ones.
    EXPECT_EQ(TimelineBars::marksHeight(0), 40);
    EXPECT_EQ(TimelineBars::marksHeight(1), 40);
    EXPECT_EQ(TimelineBars::marksHeight(3), 128);
}

struct GhostCase {
    double hover;
    std::optional<TimeSpan> ghost;
};

TEST(TimelineBars, HoverGhostAndCue) {
    const QList<TimeSpan> zooms{{4, 6}, {9, 9.5}};
    const GhostCase rows[] = {
        {5, std::nullopt},             // over a zoom
        {3, TimeSpan{3, 4}},           // 1 s before the next zoom
        {3.6, std::nullopt},           // 0.4 s before it
        {0.5, TimeSpan{0.5, 2.5}},     // a long empty stretch: 2 s
        {9.7, std::nullopt},           // 0.3 s before the end
    };
    // A ghost runs from the pointer for at most 2 s and ends early at the next zoom or the end of
    // the recording. With 1 s of room it is shown, with 0.4 s it is not.
    for (const GhostCase& row : rows) EXPECT_EQ(TimelineBars::hoverGhost(row.hover, zooms, 10), row.ghost) << row.hover;

    EXPECT_EQ(TimelineBars::cueExtent(TimeRange{6, 6.5}, 40), (std::pair<double, double>{240, 20}));
    // 0.1 s is 4 pt at this scale and is raised to the least width of 6; without a range the cue
    // keeps that width at 0.
    EXPECT_EQ(TimelineBars::cueExtent(TimeRange{6, 6.1}, 40), (std::pair<double, double>{240, 6}));
    EXPECT_EQ(TimelineBars::cueExtent(std::nullopt, 40), (std::pair<double, double>{0, 6}));
    // The opacity climbs to 0.5 in 0.06 s and is back at 0 after another 0.7 s: 0.41 s is halfway
    // down, hence 0.25. Later times stay at 0 and do not go negative.
    const struct {
        double elapsed, opacity;
    } flash[] = {{0, 0}, {0.03, 0.25}, {0.06, 0.5}, {0.41, 0.25}, {0.76, 0}, {5, 0}};
    for (const auto& row : flash) EXPECT_NEAR(TimelineBars::cueOpacity(row.elapsed), row.opacity, 1e-9) << row.elapsed;
}

}  // namespace
