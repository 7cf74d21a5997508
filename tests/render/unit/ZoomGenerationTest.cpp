#include "render/core/ZoomGeneration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelmar {
namespace {

using ZoomGeneration::editorOptions;

CursorSample click(double t, double x, double y) { return {t, {x, y}, true, false}; }
CursorSample move(double t, double x, double y) { return {t, {x, y}, false, false}; }

// The pointer leaves the captured area right after the last sample, so no
// pause follows the clicks.
QList<CursorSample> thenLeave(QList<CursorSample> samples) {
    double last = 0;
    for (const CursorSample& s : samples)
        if (std::isfinite(s.time)) last = std::max(last, s.time);
    samples.append(move(last + 0.1, 2, 2));
    return samples;
}

struct Expected {
    double start, end, level, fx, fy;
};

void expectZooms(const QList<ZoomSegment>& zooms, std::initializer_list<Expected> expected) {
    ASSERT_EQ(zooms.size(), qsizetype(expected.size()));
    qsizetype i = 0;
    for (const Expected& e : expected) {
        const ZoomSegment& z = zooms[i++];
        EXPECT_NEAR(z.start, e.start, 1e-12) << i;
        EXPECT_NEAR(z.end, e.end, 1e-12) << i;
        EXPECT_DOUBLE_EQ(z.level, e.level) << i;
        EXPECT_NEAR(z.focusPoint.x(), e.fx, 1e-12) << i;
        EXPECT_NEAR(z.focusPoint.y(), e.fy, 1e-12) << i;
        EXPECT_FALSE(z.followsCursor);
        EXPECT_TRUE(z.isOn);
    }
}

TEST(ZoomGeneration, EditorOptions) {
    EXPECT_EQ(editorOptions.leadIn, std::nextafter(0.56, 0.0));
    EXPECT_EQ(editorOptions.maxLevel, 2.0);
    EXPECT_EQ(editorOptions.framing, 0.7);
}

TEST(ZoomGeneration, ClicksMakeZooms) {
    const struct {
        const char* name;
        QList<CursorSample> samples;
        double duration;
        std::initializer_list<Expected> zooms;
    } cases[] = {
        {"one click", {click(5, 0.3, 0.4)}, 60, {{4.44, 6.5, 2, 0.3, 0.4}}},
        {"spread 0.8 would need level 0.875", {click(5, 0.1, 0.5), click(5.8, 0.9, 0.5)}, 60, {}},
        {"spread 0.35 gives level 2", {click(5, 0.40, 0.5), click(5.8, 0.75, 0.5)}, 60, {{4.44, 7.3, 2, 0.575, 0.5}}},
        {"level capped at 2, focus clamped", {click(5, 0.1, 0.1), click(5.5, 0.35, 0.1)}, 60,
         {{4.44, 7.0, 2, 0.25, 0.25}}},
        {"0.2 s before the end: 0.76 s", {click(9.8, 0.5, 0.5)}, 10, {{9.24, 10, 2, 0.5, 0.5}}},
        {"0.1 s before the end: too short", {click(9.9, 0.5, 0.5)}, 10, {}},
        {"outside the captured area", {click(5, 1.2, 0.5)}, 60, {}},
        {"not finite", {click(std::numeric_limits<double>::quiet_NaN(), 0.5, 0.5), click(5, INFINITY, 0.5)}, 60, {}},
        {"unsorted samples", {click(20, 0.5, 0.5), click(5, 0.3, 0.4)}, 60,
         {{4.44, 6.5, 2, 0.3, 0.4}, {19.44, 21.5, 2, 0.5, 0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectZooms(ZoomGeneration::segments(thenLeave(c.samples), c.duration, editorOptions), c.zooms);
    }
}

TEST(ZoomGeneration, ClusterSpanIsBoundedByTheLongestZoom) {
    // Clicks every 1.5 s: a click joins while its distance from the first
    // plus 0.56 + 0.9 + 0.6 stays within 10, so the first cluster ends at 7.5.
    QList<CursorSample> clicks;
    for (double t = 0; t <= 20; t += 1.5) clicks.append(click(t, 0.5, 0.5));
    ZoomGeneration::Options unmerged = editorOptions;
    unmerged.mergeGap = -100;
    const QList<ZoomSegment> zooms = ZoomGeneration::segments(clicks, 60, unmerged);
    ASSERT_GE(zooms.size(), 2);
    EXPECT_DOUBLE_EQ(zooms[0].end, 7.5 + 1.5);
    EXPECT_NEAR(zooms[1].start, 9 - 0.56, 1e-12);

    // 7.94 s apart still joins.
    const QList<CursorSample> edge{click(0, 0.5, 0.5), click(2, 0.5, 0.5), click(4, 0.5, 0.5),
                                   click(6, 0.5, 0.5), click(7.94, 0.5, 0.5)};
    expectZooms(ZoomGeneration::segments(edge, 60, unmerged), {{0, 7.94 + 1.5, 2, 0.5, 0.5}});
}

TEST(ZoomGeneration, CloseZoomsMerge) {
    // Zooms 0.44...2.5 and 3.0...5.1 (level 1.75), 0.5 s apart.
    const QList<CursorSample> two{click(1, 0.3, 0.3), click(3.56, 0.5, 0.5), click(3.6, 0.9, 0.5)};
    const QList<ZoomSegment> zooms = ZoomGeneration::segments(thenLeave(two), 60, editorOptions);
    expectZooms(zooms, {{0.44, 5.1, 1.75, 0.5, 0.4}});

    // The merged zoom ends no later than 10 s after the first start.
    QList<CursorSample> long_{click(1, 0.5, 0.5)};
    for (double t = 3.56; t <= 11.1; t += 1.5) long_.append(click(t, 0.5, 0.5));
    expectZooms(ZoomGeneration::segments(long_, 60, editorOptions), {{0.44, 10.44, 2, 0.5, 0.5}});
}

TEST(ZoomGeneration, BoundariesHoldWhereverTheyFall) {
    // Times a recording really has (clicks anywhere, samples at 60 Hz) put
    // each boundary at a sum of inexact numbers: it must hold all the same.
    ZoomGeneration::Options unmerged = editorOptions;
    unmerged.mergeGap = -100;
    for (const double first : {1.0, 5.0, 7.3, 10.0, 20.0, 33.3}) {
        SCOPED_TRACE(first);
        // Zooms exactly 0.8 s apart stay two; 0.79 s apart they merge.
        const double end = first + 0.9 + 0.6;
        const QList<ZoomSegment> apart =
            ZoomGeneration::segments(thenLeave({click(first, 0.5, 0.5), click(end + 0.8 + 0.56, 0.5, 0.5)}), 120,
                                     editorOptions);
        EXPECT_EQ(apart.size(), 2);
        const QList<ZoomSegment> close =
            ZoomGeneration::segments(thenLeave({click(first, 0.5, 0.5), click(end + 0.79 + 0.56, 0.5, 0.5)}), 120,
                                     editorOptions);
        EXPECT_EQ(close.size(), 1);
        // Clicks exactly 2 s apart are one cluster; a little more, two.
        EXPECT_EQ(ZoomGeneration::segments(thenLeave({click(first, 0.5, 0.5), click(first + 2.0, 0.5, 0.5)}), 120,
                                           unmerged).size(), 1);
        EXPECT_EQ(ZoomGeneration::segments(thenLeave({click(first, 0.5, 0.5), click(first + 2.01, 0.5, 0.5)}), 120,
                                           unmerged).size(), 2);
        // A cluster spanning exactly 10 s with its lead-in and hold.
        const double last = first + 10 - 0.56 - 0.9 - 0.6;
        QList<CursorSample> spanning;
        for (double t = first; t < last; t += 1.5) spanning.append(click(t, 0.5, 0.5));
        spanning.append(click(last, 0.5, 0.5));
        EXPECT_EQ(ZoomGeneration::segments(thenLeave(spanning), 120, unmerged).size(), 1);
    }
}

TEST(ZoomGeneration, APauseOfExactlyTheDwellTimeCounts) {
    // Samples at 60 Hz: the pointer moves, comes to rest, and leaves the
    // captured area exactly 90 samples (1.5 s) later, wherever in the
    // recording that is.
    const auto resting = [](int at, int samples) {
        QList<CursorSample> list;
        for (int i = 0; i < at; ++i) list.append(move(i / 60.0, 0.1 + 0.002 * i, 0.2));
        for (int i = at; i < at + samples; ++i) list.append(move(i / 60.0, 0.6, 0.6));
        list.append(move((at + samples) / 60.0, 2, 2));
        return list;
    };
    for (const int at : {30, 33, 61, 187, 600, 1799}) {
        SCOPED_TRACE(at);
        const QList<ZoomSegment> zooms = ZoomGeneration::segments(resting(at, 90), (at + 200) / 60.0, editorOptions);
        ASSERT_EQ(zooms.size(), 1);
        EXPECT_NEAR(zooms[0].start, at / 60.0 + 1.5 - 0.56, 1e-9);
        EXPECT_EQ(zooms[0].focusPoint, QPointF(0.6, 0.6));
        // One sample less of rest: no pause.
        EXPECT_TRUE(ZoomGeneration::segments(resting(at, 89), (at + 200) / 60.0, editorOptions).isEmpty());
    }
}

TEST(ZoomGeneration, PausesAreEvents) {
    const auto rest = [](double from, double to, double x) {
        QList<CursorSample> s{move(0, 0.1, 0.1), move(0.5, 0.3, 0.3)};
        for (double t = from; t <= to + 1e-9; t += 0.25) s.append(move(t, x, x));
        s.append(move(to + 0.25, 0.8, 0.8));
        return s;
    };
    // At rest from 1 s to 4 s: one pause event at 2.5.
    expectZooms(ZoomGeneration::segments(rest(1, 3.75, 0.5), 5, editorOptions), {{1.94, 4.0, 2, 0.5, 0.5}});
    // 1.4 s of rest is not a pause.
    expectZooms(ZoomGeneration::segments(rest(1, 2.15, 0.5), 3.5, editorOptions), {});

    // Resting from the first sample never counts.
    QList<CursorSample> still;
    for (double t = 0; t <= 5; t += 0.5) still.append(move(t, 0.5, 0.5));
    still.append(move(5.1, 0.9, 0.9));
    expectZooms(ZoomGeneration::segments(still, 6, editorOptions), {});

    // A rest that lasts to the end of the recording counts.
    QList<CursorSample> tail{move(0, 0.1, 0.1), move(1, 0.4, 0.6)};
    expectZooms(ZoomGeneration::segments(tail, 3, editorOptions), {{1.94, 3, 2, 0.4, 0.6}});
}

TEST(ZoomGeneration, TargetIsTheLastSampleAtOrBefore) {
    const QList<CursorSample> samples{move(1, 0.1, 0.2), move(2, 0.3, 0.4), move(3, 0.5, 0.6)};
    EXPECT_EQ(ZoomGeneration::target(samples, 0), QPointF(0.1, 0.2));
    EXPECT_EQ(ZoomGeneration::target(samples, 2), QPointF(0.3, 0.4));
    EXPECT_EQ(ZoomGeneration::target(samples, 2.999), QPointF(0.3, 0.4));
    EXPECT_EQ(ZoomGeneration::target(samples, 9), QPointF(0.5, 0.6));
}

TEST(ZoomGeneration, SmoothedPositionFollowsLikeASpring) {
    EXPECT_EQ(ZoomGeneration::smoothedPosition(1, {}, 0.35), QPointF(0.5, 0.5));
    const QList<CursorSample> jump{move(0, 0, 0), move(1, 1, 0)};
    EXPECT_EQ(ZoomGeneration::smoothedPosition(1, jump, 0.35), QPointF(0, 0));
    EXPECT_NEAR(ZoomGeneration::smoothedPosition(1.1, jump, 0.35).x(), 0.496, 0.001);
    EXPECT_NEAR(ZoomGeneration::smoothedPosition(1.35, jump, 0.35).x(), 0.980, 0.001);
    for (double t = 1; t < 3; t += 0.01) {
        const QPointF p = ZoomGeneration::smoothedPosition(t, jump, 0.35);
        EXPECT_LE(p.x(), 1) << t;
        EXPECT_EQ(p.y(), 0) << t;
    }
    // Times too large for a step to move them still come back.
    EXPECT_EQ(ZoomGeneration::smoothedPosition(1e15, jump, 0.35), QPointF(1, 0));
}

TEST(ZoomGeneration, ClampKeepsTheViewInside) {
    EXPECT_EQ(ZoomGeneration::clamped({0.1, 0.9}, 2), QPointF(0.25, 0.75));
    EXPECT_EQ(ZoomGeneration::clamped({0.1, 0.9}, 1), QPointF(0.5, 0.5));
    EXPECT_EQ(ZoomGeneration::clamped({0.1, 0.9}, 0.5), QPointF(0.5, 0.5));
    EXPECT_EQ(ZoomGeneration::clamped({0.4, 0.6}, 2), QPointF(0.4, 0.6));
}

}  // namespace
}  // namespace pelmar
