/*
 * Pins the conversions between Qt's global coordinates, where y grows downwards, and a screen
 * space that starts at the primary screen's bottom-left corner with y growing upwards. Tables of
 * points and rectangles run through both directions, and a round trip repeats this for three
 * primaries. The remaining tests cover device pixels, the number derived from a screen's name, and
 * the provider behind Screens::shared(), which is state of the whole process and is put back by
 * installing nullptr.
 */
#include "platform/Screens.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Primary 1920x1080 at (0,0); a second screen 1280x800 sitting above and to
// the left of it in Qt's global space.
const QRectF kPrimary(0, 0, 1920, 1080);
const QRectF kPrimaryMoved(1280, 800, 1920, 1080);  // the same layout seen from a screen at (0,0)

struct PointCase {
    const char* what;
    QRectF primary;
    QPointF qt;
    QPointF screenSpace;
};

class PointConversion : public ::testing::TestWithParam<PointCase> {};

// With kPrimary y becomes 1080 - y, so (100, 80) gives (100, 1000). With kPrimaryMoved x loses
// 1280 and y is taken from the bottom edge, 800 + 1080 = 1880, so (0, 0) gives (-1280, 1880).
TEST_P(PointConversion, BothDirections) {
    const PointCase& c = GetParam();
    EXPECT_EQ(Screens::toScreenSpace(c.qt, c.primary), c.screenSpace) << c.what;
    EXPECT_EQ(Screens::fromScreenSpace(c.screenSpace, c.primary), c.qt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PointConversion,
    ::testing::Values(
        PointCase{"primary top-left", kPrimary, {0, 0}, {0, 1080}},
        PointCase{"primary bottom-left", kPrimary, {0, 1080}, {0, 0}},
        PointCase{"inside primary", kPrimary, {100, 80}, {100, 1000}},
        PointCase{"screen below", kPrimary, {10, 1500}, {10, -420}},
        PointCase{"screen above-left", kPrimary, {-1280, -800}, {-1280, 1880}},
        PointCase{"primary not at origin: its bottom-left", kPrimaryMoved, {1280, 1880}, {0, 0}},
        PointCase{"primary not at origin: screen above-left", kPrimaryMoved, {0, 0},
                  {-1280, 1880}},
        PointCase{"fractional", kPrimary, {10.5, 20.25}, {10.5, 1059.75}}));

struct RectCase {
    const char* what;
    QRectF primary;
    QRectF qt;
    QRectF screenSpace;
};

class RectConversion : public ::testing::TestWithParam<RectCase> {};

// A rectangle is placed by its lower edge in screen space, so its height counts too: the
// straddling case gives 1080 - (-50) - 100 = 1030. The size stays the same.
TEST_P(RectConversion, BothDirections) {
    const RectCase& c = GetParam();
    EXPECT_EQ(Screens::toScreenSpace(c.qt, c.primary), c.screenSpace) << c.what;
    EXPECT_EQ(Screens::fromScreenSpace(c.screenSpace, c.primary), c.qt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, RectConversion,
    ::testing::Values(
        RectCase{"whole primary", kPrimary, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        // 200x100 at (100, 900) in screen space is (100, 80) from the top.
        RectCase{"near the top", kPrimary, {100, 80, 200, 100}, {100, 900, 200, 100}},
        RectCase{"screen above-left", kPrimary, {-1280, -800, 1280, 800},
                 {-1280, 1080, 1280, 800}},
        RectCase{"straddles two screens", kPrimary, {-100, -50, 300, 100},
                 {-100, 1030, 300, 100}},
        RectCase{"primary not at origin", kPrimaryMoved, {0, 0, 1280, 800},
                 {-1280, 1080, 1280, 800}}));

TEST(Screens, RoundTripKeepsRectangles) {
    // These are multiples of a quarter, which a double holds exactly, so the round trip has no
    // rounding to hide.
    const QRectF r(-333.25, 1234.5, 17.75, 0.5);
    for (const QRectF& primary : {kPrimary, kPrimaryMoved, QRectF(-50, 30, 800, 600)})
        EXPECT_EQ(Screens::toScreenSpace(Screens::fromScreenSpace(r, primary), primary), r);
}

TEST(Screens, DevicePixelsUseTheScreenUnderTheRectangle) {
    ScreenInfo hidpi;  // Qt keeps the native origin and divides the size
    hidpi.geometry = QRect(0, 0, 960, 540);
    hidpi.devicePixelRatio = 2;
    ScreenInfo plain;
    plain.geometry = QRect(1920, 0, 1280, 1024);
    const std::vector<ScreenInfo> screens{hidpi, plain};

    EXPECT_EQ(Screens::toDevicePixels(QRectF(10, 20, 30, 40), screens), QRect(20, 40, 60, 80));
    // This one lies on the plain screen, whose ratio is 1, so it comes back unchanged.
    EXPECT_EQ(Screens::toDevicePixels(QRectF(2000, 10, 30, 40), screens),
              QRect(2000, 10, 30, 40));
    // Without any screen the rectangle is expected back as if the ratio were 1.
    EXPECT_EQ(Screens::toDevicePixels(QRectF(5, 5, 10, 10), {}), QRect(5, 5, 10, 10));
    // The left edge, 10.25 * 2 = 20.5, is expected at 21, and the width is 0.5 * 2 = 1.
    EXPECT_EQ(Screens::toDevicePixels(QRectF(10.25, 0, 0.5, 1), screens), QRect(21, 0, 1, 2));
}

TEST(Screens, StableNumberIsFnv1aOfTheName) {
    EXPECT_EQ(Screens::stableNumber(""), 0x811c9dc5u);
    EXPECT_EQ(Screens::stableNumber("a"), 0xe40c292cu);
    EXPECT_EQ(Screens::stableNumber("foobar"), 0xbf9cf968u);
    EXPECT_EQ(Screens::stableNumber("DP-1"), Screens::stableNumber(QString("DP-1")));
    EXPECT_NE(Screens::stableNumber("DP-1"), Screens::stableNumber("DP-2"));
    EXPECT_NE(Screens::stableNumber("HDMI-1"), 0u);
}

TEST(Screens, InstalledProviderReplacesTheLinuxOne) {
    FakeScreens fake;
    ScreenInfo s;
    s.name = "fake-1";
    s.number = 7;
    s.geometry = QRect(0, 0, 800, 600);
    fake.screens = {s};
    Screens::install(&fake);
    EXPECT_EQ(Screens::shared().all(), fake.screens);
    // The fake is a local of this test, so it has to be uninstalled before the test returns.
    Screens::install(nullptr);
    // No QGuiApplication in unit tests: the Linux provider knows no screens.
    EXPECT_TRUE(Screens::shared().all().empty());
}

}  // namespace
}  // namespace pelmar
