/*
 * Checks floating panels as real windows: how they appear, fade, keep their frame and stack.
 * Animated steps are checked twice, once right after the call, while the animation has barely
 * begun, and again through waitUntil when it has settled. The list of windows excluded from
 * capture and the stacking order are shared by the whole process, and the stacking test compares
 * complete lists, so a panel left visible elsewhere would break it. The last test checks the
 * spring curve by its numbers alone, without a window.
 */
#include "design/FloatingPanel.h"
#include "design/core/Motion.h"
#include "platform/CaptureExclusion.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <gtest/gtest.h>

using namespace pelmar;

// The start frame is 94 % of the size about the same centre: 3 off each side and 1.5 off top and
// bottom. The y is then 6 less: 300 + 1.5 - 6 = 295.5.
TEST(FloatingPanel, AnimatedPresentStartsLowerAndSmaller) {
    EXPECT_EQ(FloatingPanel::presentStartFrame(QRectF(500, 300, 100, 50)),
              QRectF(503, 295.5, 94, 47));
}

TEST(FloatingPanel, IsAFramelessToolWindowThatTakesNoFocus) {
    FloatingPanel panel(QSize(200, 80), 14, GlassMaterial::underWindowBackground);
    const Qt::WindowFlags flags = panel.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel.level(), WindowLevel::floating);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.windowOpacity(), 1.0);
    EXPECT_EQ(panel.glass()->geometry(), QRect(0, 0, 200, 80));
}

TEST(FloatingPanel, PresentGrowsIntoItsFrameAndDismissHidesIt) {
    FloatingPanel panel(QSize(100, 50), 10, GlassMaterial::underWindowBackground);
    panel.move(400, 300);
    panel.present(true);
    EXPECT_TRUE(panel.isVisible());
    // Holds only because nothing has run the animation on since present(); an event loop in
    // between could let it finish.
    EXPECT_LT(panel.width(), 100);
    ASSERT_TRUE(test::waitUntil([&] { return panel.geometry() == QRect(400, 300, 100, 50); }));
    ASSERT_TRUE(test::waitUntil([&] { return panel.windowOpacity() == 1.0; }));

    // Kept for the check after dismiss(): a panel's window is on the exclusion list while it is
    // shown and must be off it once hidden.
    const auto id = panel.winId();
    const auto excluded = CaptureExclusion::windows();
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), id), excluded.end());

    panel.dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return !panel.isVisible(); }));
    EXPECT_EQ(panel.windowOpacity(), 0.0);
    const auto after = CaptureExclusion::windows();
    EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end());

    // A dismissed panel can come back.
    panel.present(true);
    ASSERT_TRUE(test::waitUntil([&] { return panel.windowOpacity() == 1.0 && panel.isVisible(); }));
}

TEST(FloatingPanel, DismissDuringPresentKeepsTheFrameForTheNextPresent) {
    FloatingPanel panel(QSize(100, 50), 10, GlassMaterial::underWindowBackground);
    panel.move(400, 300);
    panel.present(true);
    ASSERT_LT(panel.width(), 100);  // still growing
    panel.dismiss();
    // The frame is back at full size at once, not when the fade ends. If the half-grown frame
    // stayed, the next present() would take it for the panel's own.
    EXPECT_EQ(panel.geometry(), QRect(400, 300, 100, 50));
    ASSERT_TRUE(test::waitUntil([&] { return !panel.isVisible(); }));

    panel.present(true);
    ASSERT_TRUE(test::waitUntil([&] { return panel.windowOpacity() == 1.0; }));
    EXPECT_EQ(panel.geometry(), QRect(400, 300, 100, 50));

    // Presented again while it grows: it still ends on its own frame.
    panel.dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return !panel.isVisible(); }));
    panel.present(true);
    // The second call finds the panel in the small start frame, which it must not take as the
    // frame to grow to.
    panel.present(true);
    ASSERT_TRUE(test::waitUntil([&] { return panel.windowOpacity() == 1.0; }));
    EXPECT_EQ(panel.geometry(), QRect(400, 300, 100, 50));
}

TEST(FloatingPanel, DismissOfAPanelThatIsGoneDoesNothing) {
    auto* panel = new FloatingPanel(QSize(100, 50), 10, GlassMaterial::underWindowBackground);
    panel->present(false);
    panel->dismiss();
    delete panel;
    // The condition never holds, so this simply lets 300 ms pass, time for anything the dismiss()
    // left pending to fire after the panel's deletion.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    SUCCEED();
}

// The list runs from back to front. Presenting low1 again moves it ahead of low2 but not past the
// higher level, and a hidden panel leaves the list.
TEST(FloatingPanel, HigherLevelsStayInFront) {
    FloatingPanel high(QSize(50, 50), 10, GlassMaterial::hudWindow);
    high.setLevel(WindowLevel::status);
    FloatingPanel low1(QSize(50, 50), 10, GlassMaterial::underWindowBackground);
    FloatingPanel low2(QSize(50, 50), 10, GlassMaterial::underWindowBackground);
    high.present(false);
    low1.present(false);
    low2.present(false);
    EXPECT_EQ(PanelWindow::stackingOrder(), (QList<QWidget*>{&low1, &low2, &high}));
    low1.present(false);
    EXPECT_EQ(PanelWindow::stackingOrder(), (QList<QWidget*>{&low2, &low1, &high}));
    high.hide();
    EXPECT_EQ(PanelWindow::stackingOrder(), (QList<QWidget*>{&low2, &low1}));
}

TEST(Motion, SpringSettlesAtOne) {
    const Motion::Spring spring{1, 320, 12};
    EXPECT_EQ(spring.value(0), 0);
    // At 0.19 the curve must be more than 20 % past its target of 1; one that merely eased in
    // would fail here.
    EXPECT_GT(spring.value(0.19), 1.2);  // quick, and overshooting
    EXPECT_NEAR(spring.value(spring.settlingDuration()), 1, 0.002);
}
