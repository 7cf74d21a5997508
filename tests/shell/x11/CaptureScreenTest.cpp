/*
 * Captures regions and whole screens of an X display and compares the result pixel by pixel with a
 * known pattern that covers the 1920 by 1080 root. Rectangles go in as screen space, with y
 * counted up from the primary screen's bottom edge, and are checked against root pixels, with y
 * counted down from the top. Permissions, the screen list and the excluded windows are
 * process-wide state: tests replace them as they need, and the teardown resets them so that
 * nothing reaches the next test. Refusals are checked by their failure kind, their message or
 * both.
 */
#include "platform/CaptureExclusion.h"
#include "platform/Permissions.h"
#include "platform/Screens.h"
#include "shell/CaptureScreen.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <limits>

#include "support/X11TestWindow.h"

namespace pelmar {
namespace {

using Capture::CaptureError;
using Capture::Failure;
using test::firstDifference;
using test::X11Window;

// The expected rectangles below are written in pixels of a root of exactly this size, so the tests
// need a display that has it.
const QRect kRoot(0, 0, 1920, 1080);

// The whole root shows a known pattern; permissions are granted unless a
// test says otherwise.
class CaptureScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        pattern_ = test::rootPattern(kRoot.size());
        // The backdrop must be on screen before a test captures, since its pixels are what the
        // capture is compared with.
        backdrop_ = std::make_unique<X11Window>(kRoot, pattern_);
        ASSERT_TRUE(backdrop_->show());
        Permissions::install(&permissions_);
    }
    // Runs after a failed assertion too, so tests can install a screen layout or exclude a window
    // without undoing it themselves.
    void TearDown() override {
        Permissions::install(nullptr);
        Screens::install(nullptr);
        for (quintptr w : CaptureExclusion::windows()) CaptureExclusion::remove(w);
    }

    // `rootRect` is in root pixels, not in screen space. An empty string from firstDifference
    // means that size and pixels agree. A failed ASSERT_TRUE leaves only this helper, and the
    // calling test goes on. The optional picture is saved for a person to look at and is not
    // compared.
    void expectPattern(const std::expected<QImage, CaptureError>& got, const QRect& rootRect,
                       const char* picture = nullptr) {
        ASSERT_TRUE(got) << got.error().message().toStdString();
        EXPECT_EQ(firstDifference(*got, pattern_.copy(rootRect)), "");
        if (picture) got->save(QString::fromStdString((test::outputDir() / picture).string()));
    }

    FakePermissions permissions_;
    QImage pattern_;
    std::unique_ptr<X11Window> backdrop_;
};

struct RegionCase {
    const char* what;
    QRectF screenSpace;
    QRect root;  // what must come back; empty: tooSmall
};

// CaptureScreenTest already is a ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RegionCases : public CaptureScreenTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionCases, CapturesOrRefuses) {
    const RegionCase& c = GetParam();
    auto image = Capture::region(c.screenSpace);
    // An empty expected rectangle stands for a refusal, and every refused row must give the same
    // tooSmall error, the infinite width included.
    if (c.root.isEmpty()) {
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error(), (CaptureError{Failure::tooSmall, {}})) << c.what;
        EXPECT_EQ(image.error().message(), "That selection was too small to capture.");
    } else {
        expectPattern(image, c.root);
    }
}

// The root's y is 1080 - y - height: the 4 by 4 square at y 10 comes back at 1066. Clipping comes
// first: {-100, -50, 300, 200} keeps x 0 to 200 and y 0 to 150, so its top is at 1080 - 150 = 930.
// The size is judged after that: of the 300 points that start at x 1917 only 3 are on the screen,
// under the minimum of 4, so the row is refused.
INSTANTIATE_TEST_SUITE_P(
    Capture, RegionCases,
    ::testing::Values(
        // 1080 points high: 200x100 at (100, 900) is 80 points below the top.
        RegionCase{"near the top", {100, 900, 200, 100}, {100, 80, 200, 100}},
        RegionCase{"4 by 4 is enough", {10, 10, 4, 4}, {10, 1066, 4, 4}},
        RegionCase{"whole screen", {0, 0, 1920, 1080}, kRoot},
        RegionCase{"too narrow", {10, 10, 3.9, 200}, {}},
        RegionCase{"too low", {10, 10, 200, 3.9}, {}},
        RegionCase{"nothing", {10, 10, 0, 0}, {}},
        // Clipped to the screens: only what a screen shows is captured.
        RegionCase{"partly outside, bottom left", {-100, -50, 300, 200}, {0, 930, 200, 150}},
        RegionCase{"partly outside, top right", {1800, 1000, 300, 200}, {1800, 0, 120, 80}},
        RegionCase{"wholly right of the screen", {2000, 100, 300, 200}, {}},
        RegionCase{"wholly below the screen", {100, -500, 200, 200}, {}},
        RegionCase{"a 3-point sliver on the screen", {1917, 100, 300, 200}, {}},
        RegionCase{"12000 by 12000", {-5000, -5000, 12000, 12000}, kRoot},
        RegionCase{"30000 by 30000", {-10000, -10000, 30000, 30000}, kRoot},
        RegionCase{"not finite", {0, 0, std::numeric_limits<double>::infinity(), 100}, {}}));

// Five narrow screens side by side: the budget is four of them.
TEST_F(CaptureScreenTest, NoPictureBeyondFourTimesTheLargestScreen) {
    FakeScreens layout;
    // Five strips of 384 pixels fill the 1920 pixels of the root exactly, so all of them lie on
    // the backdrop.
    for (int i = 0; i < 5; ++i) {
        ScreenInfo s;
        s.name = QStringLiteral("narrow-%1").arg(i);
        s.number = quint32(i + 1);
        s.geometry = s.availableGeometry = QRect(i * 384, 0, 384, 1080);
        layout.screens.push_back(s);
    }
    Screens::install(&layout);
    EXPECT_EQ(Capture::pixelBudget(layout.screens), 4 * 384 * 1080);

    // 1536 is 4 * 384, so this rectangle uses the budget up exactly and is still allowed. The full
    // 1920 below needs a fifth screen's worth of pixels and is refused.
    expectPattern(Capture::region({0, 0, 1536, 1080}), {0, 0, 1536, 1080});
    auto whole = Capture::region({0, 0, 1920, 1080});
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), "That selection is too large to capture.");
}

TEST_F(CaptureScreenTest, FullScreenIsTheWholeDisplay) {
    const auto screens = Screens::shared().all();
    ASSERT_FALSE(screens.empty());
    expectPattern(Capture::fullScreen(screens.front()), kRoot, "capture-full-screen.png");
}

TEST_F(CaptureScreenTest, MissingPermissionComesFirst) {
    permissions_.values[Permissions::Kind::screenRecording] = false;
    const CaptureError noAccess{Failure::noAccess, {}};
    // One by one is also too small, yet noAccess is what comes back: the permission is checked
    // before the size. The blank ScreenInfo below makes the same point for fullScreen.
    EXPECT_EQ(Capture::region({10, 10, 1, 1}).error(), noAccess);
    EXPECT_EQ(Capture::region({10, 10, 100, 100}).error(), noAccess);
    EXPECT_EQ(Capture::fullScreen(ScreenInfo{}).error(), noAccess);
    EXPECT_EQ(Capture::fullScreen(Screens::shared().all().front()).error(), noAccess);
}

TEST_F(CaptureScreenTest, ScreenWithoutKnownNumberIsNoDisplay) {
    ScreenInfo unnumbered = Screens::shared().all().front();
    // The number is what ties a ScreenInfo to a display: without one, or with one that belongs to
    // no connected output, the capture is refused although the geometry is still valid.
    unnumbered.number.reset();
    EXPECT_EQ(Capture::fullScreen(unnumbered).error(), (CaptureError{Failure::noDisplay, {}}));

    ScreenInfo gone = unnumbered;  // a display that was unplugged since
    gone.number = Screens::stableNumber("no-such-output");
    EXPECT_EQ(Capture::fullScreen(gone).error(), (CaptureError{Failure::noDisplay, {}}));
}

// The root seen as two screens: the primary at the bottom right and a second
// one above and to the left of it, so display-space y goes negative.
TEST_F(CaptureScreenTest, ScreenAboveAndLeftOfThePrimary) {
    // Screen space starts at the primary's bottom left corner, which is root (640, 1080). A point
    // therefore has root x = 640 + x and root y = 1080 - y.
    FakeScreens layout;
    ScreenInfo primary;
    primary.name = "primary";
    primary.number = 1;
    primary.geometry = primary.availableGeometry = QRect(640, 360, 1280, 720);
    ScreenInfo upperLeft;
    upperLeft.name = "upper-left";
    upperLeft.number = 2;
    upperLeft.geometry = upperLeft.availableGeometry = QRect(0, 0, 640, 360);
    layout.screens = {primary, upperLeft};
    Screens::install(&layout);

    expectPattern(Capture::fullScreen(upperLeft), {0, 0, 640, 360});
    expectPattern(Capture::fullScreen(primary), {640, 360, 1280, 720});
    // The upper-left screen in screen space, then a rectangle across both.
    expectPattern(Capture::region({-640, 720, 640, 360}), {0, 0, 640, 360});
    // The left edge is 640 - 100 = 540 and the top is 1080 - (650 + 200) = 230. The rectangle's
    // upper right and lower left parts lie on neither screen, but the root's pixels are expected
    // there as well.
    expectPattern(Capture::region({-100, 650, 300, 200}), {540, 230, 300, 200},
                  "capture-across-screens.png");
}

TEST_F(CaptureScreenTest, ExcludedWindowStaysOutOfTheCapture) {
    X11Window panel({300, 300, 200, 150}, X11Window::solid({200, 150}, qRgb(255, 0, 255)));
    ASSERT_TRUE(panel.show());
    CaptureExclusion::add(panel.id());
    // In root pixels this is (250, 250) to (550, 500), which holds the whole magenta panel. The
    // pattern must show where the panel stands, and the panel must be viewable again afterwards.
    expectPattern(Capture::region({250, 580, 300, 250}), {250, 250, 300, 250});
    EXPECT_TRUE(panel.viewable());
}

TEST_F(CaptureScreenTest, RunsOffTheMainThread) {
    Screens::shared().all();  // as the application does before any capture
    auto future = QtConcurrent::run([] { return Capture::region({100, 900, 200, 100}); });
    ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
    expectPattern(future.result(), {100, 80, 200, 100});
}

TEST_F(CaptureScreenTest, GrabberErrorsPassOnWithTheirOwnText) {
    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    const std::string display = std::getenv("DISPLAY");
    const auto screens = Screens::shared().all();
    setenv("DISPLAY", ":987", 1);  // no server there
    auto region = Capture::region({100, 100, 50, 50});
    auto full = Capture::fullScreen(screens.front());
    // Restored before any assertion: a failing ASSERT returns at once and would leave the later
    // tests without a display.
    setenv("DISPLAY", display.c_str(), 1);

    ASSERT_FALSE(region);
    // An error of the grabber has no failure kind of its own; its text is in serviceMessage, and
    // message() hands that on unchanged.
    EXPECT_FALSE(region.error().failure);
    EXPECT_FALSE(region.error().serviceMessage.isEmpty());
    EXPECT_EQ(region.error().message(), region.error().serviceMessage);
    ASSERT_FALSE(full);
    EXPECT_FALSE(full.error().failure);
}

}  // namespace
}  // namespace pelmar
