/*
 * Checks the arithmetic and texts of region picking as plain functions of points and sizes, with
 * no overlay on screen, and then ExceptionTrap, which runs a block and hands back the name and
 * reason of a standard exception, or nothing when the block completes.
 */
#include "shell/RegionOverlay.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pelmar;

namespace {

struct SpanCase {
    QPointF a, b;
    QRectF expected;
};

TEST(RegionPicking, SpanIsNormalisedWhicheverWayTheDragRuns) {
    const SpanCase cases[] = {
        {{10, 20}, {110, 220}, {10, 20, 100, 200}},
        {{110, 220}, {10, 20}, {10, 20, 100, 200}},   // bottom-right to top-left
        {{110, 20}, {10, 220}, {10, 20, 100, 200}},   // top-right to bottom-left
        {{-50, 30}, {40, -10}, {-50, -10, 90, 40}},    // across a screen to the left
        {{7, 7}, {7, 7}, {7, 7, 0, 0}},                // a click
    };
    for (const SpanCase& c : cases) EXPECT_EQ(RegionPicking::span(c.a, c.b), c.expected);
}

TEST(RegionPicking, ReadoutShowsSizeWhileDraggingAndPositionOtherwise) {
    // Halves round away from zero: 12.5 gives 13 and -0.5 gives -1. While a size is given, the
    // pointer position does not show in the text.
    EXPECT_EQ(RegionPicking::readoutText(QSizeF(12.5, 300.4), {5, 5}), "13\n300");
    EXPECT_EQ(RegionPicking::readoutText(std::nullopt, {640.5, 99.49}), "641\n99");
    EXPECT_EQ(RegionPicking::readoutText(std::nullopt, {-0.5, 0}), "-1\n0");
    EXPECT_EQ(RegionPicking::readoutText(QSizeF(0, 0), {5, 5}), "0\n0");
}

struct OriginCase {
    const char* name;
    QPointF pointer;
    QPointF expected;
};

// The text sits 14 right of and below the pointer, and flips to the other side when it would come
// closer than 4 to the edge. At x 760 the right end would be 804, past 796, so the origin becomes
// 760 - 14 - 30 = 716. The axes are decided separately, and reaching the limit exactly does not
// flip.
TEST(RegionPicking, ReadoutStaysOnScreen) {
    const QSizeF text(30, 28), bounds(800, 600);
    const OriginCase cases[] = {
        {"below right", {100, 100}, {114, 114}},
        {"near the right edge", {760, 100}, {716, 114}},
        {"right edge limit", {752, 100}, {766, 114}},  // 752 + 14 + 30 = 796 = 800 - 4
        {"near the bottom edge", {100, 580}, {114, 538}},
        {"bottom edge limit", {100, 554}, {114, 568}},  // 554 + 14 + 28 = 596
        {"corner", {790, 590}, {746, 548}},
    };
    for (const OriginCase& c : cases)
        EXPECT_EQ(RegionPicking::readoutOrigin(c.pointer, text, bounds), c.expected) << c.name;
}

TEST(ExceptionTrap, HandsBackWhatTheBlockThrew) {
    auto caught = ExceptionTrap([] { throw std::invalid_argument("rehearsal"); });
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->name, "std::invalid_argument");
    EXPECT_EQ(caught->reason, "rehearsal");

    // The counter shows that the block ran once. An empty result alone would also fit a block that
    // was skipped.
    int runs = 0;
    EXPECT_EQ(ExceptionTrap([&] { ++runs; }), std::nullopt);
    EXPECT_EQ(runs, 1);
}

TEST(ExceptionTrap, LetsOtherThrowsPass) {
    EXPECT_THROW((void)ExceptionTrap([] { throw 42; }), int);
}

}  // namespace
