/*
 * Checks the geometry DeckLayout computes against literal numbers: the gallery grid, the hot zone
 * and panel origin at the lower left, and the fan of thumbnails. The tests pass in plain
 * rectangles, sizes and counts, so no window or screen is needed.
 */
#include "shell/core/DeckLayout.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(DeckLayout, GalleryHasNoSizeForNoFiles) {
    EXPECT_EQ(DeckLayout::gallery(0), DeckLayout::Gallery{});
}

TEST(DeckLayout, SevenFilesFillTheSecondRowFromTheLeft) {
    const auto g = DeckLayout::gallery(7);
    ASSERT_EQ(g.cells.size(), 7u);
    // Five cells fill a row, so index 5 opens the second one at x 12 and index 6 follows 74 + 8 =
    // 82 further right.
    EXPECT_EQ(g.cells[5], QRect(12, 94, 74, 74));
    EXPECT_EQ(g.cells[6], QRect(94, 94, 74, 74));
}

TEST(DeckLayout, HotZoneStartsAtTheScreenBottomWithoutABottomPanel) {
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(DeckLayout::hotZoneFrame(screen, QRect(0, 30, 1920, 1050)), QRect(0, 1020, 6, 60));
    // The work area ends at 1032, and 1032 - 60 = 972.
    EXPECT_EQ(DeckLayout::hotZoneFrame(screen, QRect(0, 0, 1920, 1032)), QRect(0, 972, 6, 60));
    // A second screen to the right, whose work area is its whole frame.
    EXPECT_EQ(DeckLayout::hotZoneFrame(QRect(1920, 100, 1280, 1024), QRect(1920, 100, 1280, 1024)),
              QRect(1920, 1064, 6, 60));
}

TEST(DeckLayout, PanelsSit14PointsInsideTheCorner) {
    // y is 1040 - 14 - 54 = 972, while x ignores the work area's left edge at 64.
    EXPECT_EQ(DeckLayout::panelOrigin(QRect(0, 0, 1920, 1080), QRect(64, 0, 1856, 1040), QSize(54, 54)),
              QPoint(14, 972));  // from the screen's edge, above the work area's bottom
}

TEST(DeckLayout, ThumbnailsTiltInARepeatingPatternAndStartStaggered) {
    const double angles[] = {-0.18, -0.09, 0, 0.09, 0.18};
    for (int i = 0; i < 20; ++i) {
        const auto start = DeckLayout::fanStart(i, QSize(426, 344));
        EXPECT_NEAR(start.angle, angles[i % 5], 1e-12) << i;
        EXPECT_NEAR(start.delay, i * 0.026, 1e-12);
        EXPECT_EQ(start.scale, 0.7);
        EXPECT_EQ(start.origin, QPointF(8, 336));
    }
    EXPECT_NEAR(DeckLayout::fanStart(19, QSize(426, 344)).delay, 0.494, 1e-12);
}

}  // namespace
}  // namespace pelmar
