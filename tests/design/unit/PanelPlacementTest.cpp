/*
 * Checks the geometry that places panels and menus, first as pure functions on rectangles and then
 * with positions stored in a settings file. The pure part covers fitting a frame into an area,
 * opening a menu beside its control and choosing the area a frame belongs to. The stored part
 * saves a frame as one anchor point per panel and screen, and rebuilds a frame from that point and
 * a size given at restore time. Frames use Qt's downward y, while stored anchors count y upward
 * from the primary screen's bottom edge.
 */
#include "design/core/PanelPlacement.h"
#include "design/PanelPositions.h"
#include "platform/core/Defaults.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// --- clamp ------------------------------------------------------------------

struct ClampCase {
    const char* name;
    QRectF frame, area, expected;
};

// The size is cut to the area first, then the position is moved. In "tooWide" the width 500
// becomes 400, which leaves x = 0 as the only fit. In "farAway" x stops at 1920 + 1280 - 100 =
// 3100 and y at the area's top, 0.
const ClampCase clampCases[] = {
    {"inside", {10, 10, 100, 50}, {0, 0, 400, 300}, {10, 10, 100, 50}},
    {"tooWide", {-20, 10, 500, 50}, {0, 0, 400, 300}, {0, 10, 400, 50}},
    {"pastRight", {330, 10, 100, 50}, {0, 0, 400, 300}, {300, 10, 100, 50}},
    {"pastLeft", {-30, 10, 100, 50}, {0, 0, 400, 300}, {0, 10, 100, 50}},
    {"belowBottom", {10, -25, 100, 50}, {0, 0, 400, 300}, {10, 0, 100, 50}},
    {"pastTop", {10, 280, 100, 50}, {0, 0, 400, 300}, {10, 250, 100, 50}},
    {"tooLargeBothWays", {-5, -5, 900, 900}, {50, 60, 400, 300}, {50, 60, 400, 300}},
    {"offsetArea", {2000, 900, 100, 50}, {1920, 0, 1280, 1024}, {2000, 900, 100, 50}},
    {"farAway", {9000, -9000, 100, 50}, {1920, 0, 1280, 1024}, {3100, 0, 100, 50}},
};

class Clamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamp, MovesTheLeastDistanceInside) {
    const ClampCase& c = GetParam();
    EXPECT_EQ(PanelPlacement::clamp(c.frame, c.area), c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, Clamp, ::testing::ValuesIn(clampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- pullDown ----------------------------------------------------------------

TEST(PullDown, OpensBelowItsControlOrAboveWhereThereIsNoRoom) {
    const QRectF left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
    const struct {
        const char* name;
        QSizeF menu;
        QRectF control, area;
        QRectF expected;
    } kPullDownCases[] = {
        {"room below", {180, 120}, {800, 400, 40, 36}, left, {800, 440, 180, 120}},
        {"at the bottom: above", {180, 120}, {800, 1010, 40, 36}, left, {800, 886, 180, 120}},
        {"just fits below", {180, 120}, {800, 920, 40, 36}, left, {800, 960, 180, 120}},
        {"one short below, room above", {180, 121}, {800, 920, 40, 36}, left, {800, 795, 180, 121}},
        {"short both ways: the longer side", {180, 800}, {800, 300, 40, 36}, left, {800, 340, 180, 800}},
        {"at the right edge: moved in", {180, 120}, {1900, 1010, 20, 36}, left, {1740, 886, 180, 120}},
        {"on a screen to the right", {180, 120}, {1930, 980, 40, 36}, right, {1930, 856, 180, 120}},
    };
    // The last argument is the gap between control and menu. "just fits below" opens at 920 + 36 +
    // 4 = 960 and ends at 1080, exactly the area's bottom. One unit more height flips it above, to
    // 920 - 4 - 121 = 795. When neither side has room, the larger one wins and the menu keeps its
    // height: from 340 there are 740 units below against 296 above, so it runs past the edge to
    // 1140.
    for (const auto& c : kPullDownCases)
        EXPECT_EQ(PanelPlacement::pullDown(c.menu, c.control, c.area, 4), c.expected) << c.name;
}

// --- area ---------------------------------------------------------------------

TEST(PanelPlacementArea, ChoosesByOverlapThenCentreThenOrder) {
    const QRectF left(0, 0, 100, 100), right(100, 0, 100, 100), far(1000, 0, 100, 100);
    struct Case {
        const char* name;
        QRectF frame;
        std::vector<QRectF> areas;
        QRectF expected;
    };
    // Overlap decides first: in "mostOverlap" the frame covers 40 units of left's width and 20 of
    // right's. In "equalOverlapNearerCentre" both overlaps are 10 x 100, but the frame's centre
    // (100, 50) is 50 from right's centre and about 112 from the other's. Where both measures tie,
    // the order of the list decides.
    const Case cases[] = {
        {"mostOverlap", {60, 10, 60, 20}, {left, right}, left},
        {"mostOverlapLater", {80, 10, 60, 20}, {left, right}, right},
        {"noOverlapNearestCentre", {700, 10, 20, 20}, {left, right, far}, far},
        {"noOverlapNearestCentreFirst", {-300, 10, 20, 20}, {far, right, left}, left},
        {"equalOverlapEqualDistanceFirstWins", {90, 40, 20, 20}, {right, left}, right},
        {"equalOverlapNearerCentre", {90, 0, 20, 100}, {QRectF(0, 0, 100, 300), right}, right},
        {"single", {5000, 5000, 10, 10}, {far}, far},
    };
    for (const Case& c : cases) {
        const auto chosen = PanelPlacement::area(c.frame, c.areas);
        // Stops here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(*chosen, c.expected) << c.name;
    }
    // With no areas there is nothing to choose, and the result is empty rather than a default
    // rectangle.
    EXPECT_EQ(PanelPlacement::area({0, 0, 1, 1}, {}), std::nullopt);
}

// --- remembered positions -----------------------------------------------------

class PanelPositionsTest : public ::testing::Test {
protected:
    PanelPositionsTest() {
        // Primary 1920 x 1080 with a 40 pt dock at the bottom; a second
        // screen to its right, taller and without a display number.
        screens.screens = {
            {"DP-1", 41u, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, nullptr},
            {"HDMI-1", std::nullopt, {1920, -200, 1280, 1280}, {1920, -200, 1280, 1280}, 1.0, nullptr},
        };
    }
    // Must stay declared before defaults, whose initialiser builds its path from it.
    test::TempHome home;
    Defaults defaults{home / "defaults.json"};
    FakeScreens screens;
    const ScreenInfo& primary() const { return screens.screens[0]; }
    const ScreenInfo& second() const { return screens.screens[1]; }
};

TEST_F(PanelPositionsTest, StoresTheBottomMiddleInScreenSpacePerScreen) {
    const PanelPositions bar("bar", defaults, screens);
    // The stored x is the frame's middle, 100 + 200 / 2 = 200.
    bar.save({100, 900, 200, 40}, primary());
    // Bottom edge at Qt y 940 is 140 above the primary's bottom.
    EXPECT_EQ(defaults.string("panelAnchor.bar.41"), QStringLiteral("{200, 140}"));

    // A screen without a number stores under "main"; above-primary parts
    // have y beyond the primary's height.
    const PanelPositions pill("pill", defaults, screens);
    // The bottom edge is at -150 + 30 = -120, so y is 1080 + 120 = 1200. The primary's height is
    // the reference here too, although the frame lies on the second screen.
    pill.save({2000, -150, 100, 30}, second());
    EXPECT_EQ(defaults.string("panelAnchor.pill.main"), QStringLiteral("{2050, 1200}"));
    // The panel's name is part of the key, so saving the pill leaves the bar without a "main"
    // entry.
    EXPECT_FALSE(defaults.contains("panelAnchor.bar.main"));
}

TEST_F(PanelPositionsTest, RestoresWhereItWasSaved) {
    const PanelPositions bar("bar", defaults, screens);
    EXPECT_EQ(bar.restore({200, 40}, primary()), std::nullopt) << "nothing stored: the panel's own default";
    bar.save({100, 900, 200, 40}, primary());
    // This goes to the "main" key and so leaves the primary's anchor untouched.
    bar.save({2500.5, 300.25, 200, 40}, second());
    EXPECT_EQ(bar.restore({200, 40}, primary()), QRectF(100, 900, 200, 40));
    EXPECT_EQ(bar.restore({200, 40}, second()), QRectF(2500.5, 300.25, 200, 40));
    // Another size keeps the bottom middle.
    EXPECT_EQ(bar.restore({300, 60}, primary()), QRectF(50, 880, 300, 60));
    // Positions survive the file.
    Defaults reread(home / "defaults.json");
    EXPECT_EQ(PanelPositions("bar", reread, screens).restore({200, 40}, primary()), QRectF(100, 900, 200, 40));
}

TEST_F(PanelPositionsTest, RestoredFramesStayInTheWorkArea) {
    const PanelPositions bar("bar", defaults, screens);
    // Stored over the dock and past the right edge.
    ASSERT_TRUE(defaults.set("panelAnchor.bar.41", QStringLiteral("{1900, 5}")));
    // Unclamped, the frame would start at 1900 - 100 = 1800 and 1080 - 5 - 40 = 1035. The work
    // area ends at 1920 and 1040, which pulls it back to 1720 and 1000.
    EXPECT_EQ(bar.restore({200, 40}, primary()), QRectF(1720, 1000, 200, 40));
}

TEST_F(PanelPositionsTest, GarbageAnchorsCountAsAbsent) {
    const PanelPositions bar("bar", defaults, screens);
    // Covers broken syntax, a wrong count of numbers, values that are not finite (1e999 overflows
    // a double) and stored types other than text.
    const QVariant stored[] = {QStringLiteral(""), QStringLiteral("garbage"), QStringLiteral("{1, 2"),
                               QStringLiteral("{1, 2, 3}"), QStringLiteral("{nan, 2}"),
                               QStringLiteral("{1e999, 2}"), QVariant(12), QVariant(true),
                               QVariantList{1, 2}};
    for (const QVariant& value : stored) {
        ASSERT_TRUE(defaults.set("panelAnchor.bar.41", value));
        EXPECT_EQ(bar.anchor(primary()), std::nullopt) << value.toString().toStdString();
        EXPECT_EQ(bar.restore({200, 40}, primary()), std::nullopt);
    }
}

TEST(PanelPositionsText, PointFormRoundTrips) {
    // QPointF compares approximately, so a tiny rounding difference in the text form would still
    // pass.
    for (QPointF p : {QPointF(0, 0), QPointF(-12.5, 3e-3), QPointF(1920, 1080), QPointF(0.1, -0.7)})
        EXPECT_EQ(PanelPositions::parsePoint(PanelPositions::pointText(p)), p);
    // Spaces are accepted outside the braces and around both numbers.
    EXPECT_EQ(PanelPositions::parsePoint(" { 3 ,-4.5 } "), QPointF(3, -4.5));
}

}  // namespace
