// The window picker's candidates as the X server tells them, on two
// monitors stacked one above the other.
#include "platform/CaptureExclusion.h"
#include "platform/Screens.h"
#include "recorder/WindowPicker.h"
#include "recorder/X11Windows.h"
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

namespace pelmar::test {
namespace {

// Searches by id and returns a pointer into the caller's own list, or null when the id is absent.
// The list has to outlive the pointer, and two pointers into one list can be compared by position.
const WindowPicking::PickableWindow* find(const std::vector<WindowPicking::PickableWindow>& list, quint32 id) {
    for (const auto& w : list)
        if (w.id == id) return &w;
    return nullptr;
}

TEST(WindowPickerX11, OffersOtherProgramsWindowsOfSizeFrontFirst) {
    PlainWindow big(QRect(100, 100, 400, 300), 0x336699);
    PlainWindow front(QRect(300, 200, 400, 300), 0x993366);
    PlainWindow small(QRect(900, 100, 99, 60), 0x669933);
    // A window of ours is never offered, wherever it lies.
    QWidget ours;
    ours.setGeometry(150, 150, 300, 200);
    ours.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));
    // Registered before the list is taken and removed straight after it, so the entry covers that
    // one call.
    CaptureExclusion::add(ours.winId());

    const auto windows = WindowPicker::pickableWindows();
    CaptureExclusion::remove(ours.winId());
    const auto* b = find(windows, big.id());
    const auto* f = find(windows, front.id());
    ASSERT_TRUE(b && f);
    EXPECT_FALSE(find(windows, small.id()));
    EXPECT_FALSE(find(windows, quint32(ours.winId())));
    EXPECT_EQ(b->frame, QRect(100, 100, 400, 300));
    EXPECT_EQ(b->title, QStringLiteral("Window"));  // no WM_CLASS
    EXPECT_LT(f - windows.data(), b - windows.data()) << "front first";
    // The point lies in three windows at once: big (x 100 to 499), front (x 300 to 699) and ours
    // (x 150 to 449). The hit must pass over ours and choose front before big.
    EXPECT_EQ(WindowPicking::hit(windows, {350, 250})->id, front.id());
}

TEST(WindowPickerX11, AWindowOnALowerMonitorIsFoundWhereItIs) {
    // Two monitors of 1920 × 540, one above the other: window list and
    // pointer share the top-left space, nothing is flipped.
    FakeScreens stacked;
    ScreenInfo top, bottom;
    top.name = QStringLiteral("top");
    top.geometry = top.availableGeometry = QRect(0, 0, 1920, 540);
    bottom.name = QStringLiteral("bottom");
    bottom.geometry = bottom.availableGeometry = QRect(0, 540, 1920, 540);
    stacked.screens = {top, bottom};
    Screens::install(&stacked);
    PlainWindow lower(QRect(200, 700, 500, 300), 0x224466);
    const auto windows = WindowPicker::pickableWindows();
    ASSERT_TRUE(find(windows, lower.id()));
    EXPECT_EQ(find(windows, lower.id())->frame, QRect(200, 700, 500, 300));
    {
        // The inner block destroys the picker and its panels before the fake screens are
        // uninstalled below.
        WindowPicker picker([](quint32) {}, [] {}, windows);
        ASSERT_EQ(picker.panels().size(), 2u);
        WindowPickerView* below = picker.panels()[1];
        EXPECT_EQ(below->geometry().top(), 540);
        // The point is in the shared space, inside the window's y range of 700 to 999. Taken as
        // panel coordinates, 800 would fall outside a panel 540 high.
        below->hover({300, 800});
        ASSERT_TRUE(below->hovered());
        EXPECT_EQ(below->hovered()->id, lower.id());
        // A point on the upper monitor, well above the window's top at 700, so nothing is hovered
        // there.
        picker.panels()[0]->hover({300, 300});
        EXPECT_FALSE(picker.panels()[0]->hovered());
    }
    Screens::install(nullptr);
}

}  // namespace
}  // namespace pelmar::test
