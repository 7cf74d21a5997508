/*
 * Drives the region picker with synthetic pointer and key events on an X display and checks what
 * its completion receives: a rectangle in screen space, or nothing after a cancel. A test starts
 * the picker with a recorder, waits until it holds the pointer and keyboard, because earlier input
 * could miss it, then sends its events and polls until a call is recorded. The picker is
 * process-wide, so the setup waits until an earlier one has gone and the teardown closes one that
 * is still open.
 */
#include "shell/RegionOverlay.h"

#include "platform/Screens.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <stdexcept>

#include "XInput.h"  // last: Xlib macros

using namespace pelmar;
using pelmar::test::waitUntil;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    // A list rather than a single value, so that a completion which runs twice is noticed.
    std::vector<std::optional<QRectF>> calls;
    bool overlayVisibleAtCall = false;
};

// Overlay windows are told apart by the bypass flag. The desktop widget in PictureOfADrag does not
// set it, so it is not taken for an overlay.
bool overlayOnScreen() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::X11BypassWindowManagerHint))
            return true;
    return false;
}

class RegionOverlayX11 : public ::testing::Test {
protected:
    void SetUp() override {
        QScreen* primary = QGuiApplication::primaryScreen();
        ASSERT_NE(primary, nullptr);
        // One fake screen with the primary's real geometry: ready() counts on a single picker
        // window, and pointer positions match the real display.
        screens.screens = {ScreenInfo{"fake-0", 1, primary->geometry(), primary->geometry(), 1.0, primary}};
        Screens::install(&screens);
        ASSERT_TRUE(waitUntil([] { return !RegionOverlay::isActive() && !overlayOnScreen(); }));
    }
    // The picker is closed and its windows are gone before the probe and the fake screens are
    // taken away from under it.
    void TearDown() override {
        if (RegionOverlay::isActive()) input.key(XK_Escape);
        waitUntil([] { return !RegionOverlay::isActive() && !overlayOnScreen(); });
        RegionOverlay::setReadoutProbe({});
        Screens::install(nullptr);
    }

    // The callback holds a reference, so the outcome must outlive the picker. The visible flag
    // stays set once any call has seen an overlay on screen.
    RegionOverlay::Completion recorder(Outcome& outcome) {
        return [&outcome](std::optional<QRectF> r) {
            outcome.overlayVisibleAtCall = outcome.overlayVisibleAtCall || overlayOnScreen();
            outcome.calls.push_back(r);
        };
    }

    // The picker is on screen and holds the pointer and the keyboard.
    bool ready() {
        return waitUntil([&] { return RegionOverlay::windowCount() == 1 && input.grabbedElsewhere(); });
    }

    void drag(QPoint from, QPoint to) {
        input.moveTo(from);
        input.button(1, true);
        // The pointer moves in quarters, as a hand would drag: from (100, 200) to (400, 700) it
        // passes (175, 325), (250, 450) and (325, 575). The fourth step lands exactly on `to`.
        for (int step = 1; step <= 4; ++step) input.moveTo(from + (to - from) * step / 4);
        input.button(1, false);
    }

    FakeScreens screens;
    test::XInput input;
};

// Screen space: bottom-left origin on the 1920 × 1080 test screen, y up.
struct DragCase {
    const char* name;
    QPoint from, to;
    QRectF expected;
};

TEST_F(RegionOverlayX11, DragGivesTheNormalisedRectangleInScreenSpace) {
    // The expected y is 1080 minus the lower edge: a drag between y 200 and y 700 gives 1080 - 700
    // = 380 with height 500, in whichever direction it goes. A click without movement still gives
    // a rectangle, with zero size at 1080 - 400 = 680, and not the nothing of a cancel.
    const DragCase cases[] = {
        {"down right", {100, 200}, {400, 700}, {100, 380, 300, 500}},
        {"up left", {400, 700}, {100, 200}, {100, 380, 300, 500}},
        {"down left", {1900, 10}, {20, 1070}, {20, 10, 1880, 1060}},
        {"click", {500, 400}, {500, 400}, {500, 680, 0, 0}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        RegionOverlay::begin(recorder(outcome));
        ASSERT_TRUE(ready());
        drag(c.from, c.to);
        ASSERT_TRUE(waitUntil([&] { return !outcome.calls.empty(); }));
        ASSERT_EQ(outcome.calls.size(), 1u);
        EXPECT_EQ(outcome.calls[0], std::optional(c.expected));
        EXPECT_FALSE(outcome.overlayVisibleAtCall);
        EXPECT_FALSE(RegionOverlay::isActive());
        // Nothing arrives late: the completion ran once.
        EXPECT_FALSE(waitUntil([&] { return outcome.calls.size() > 1; }, 300ms));
    }
}

TEST_F(RegionOverlayX11, EscapeGivesNothingAfterTheWindowsLeft) {
    Outcome outcome;
    RegionOverlay::begin(recorder(outcome));
    ASSERT_TRUE(ready());
    input.moveTo({600, 600});
    input.button(1, true);
    input.moveTo({700, 650});
    // Escape comes while the button is still down, so the cancel has to end a drag that is under
    // way.
    input.key(XK_Escape);
    input.button(1, false);  // a release after Escape finishes nothing
    ASSERT_TRUE(waitUntil([&] { return !outcome.calls.empty(); }));
    EXPECT_EQ(outcome.calls[0], std::nullopt);
    EXPECT_FALSE(outcome.overlayVisibleAtCall);
    EXPECT_FALSE(waitUntil([&] { return outcome.calls.size() > 1; }, 300ms));
}

TEST_F(RegionOverlayX11, SecondBeginCancelsTheFirst) {
    Outcome first, second;
    RegionOverlay::begin(recorder(first));
    ASSERT_TRUE(ready());
    // Started while the first picker is still open: the first completion gets nothing, and the
    // second must not run before its own drag.
    RegionOverlay::begin(recorder(second));
    ASSERT_TRUE(waitUntil([&] { return !first.calls.empty(); }));
    EXPECT_EQ(first.calls[0], std::nullopt);
    EXPECT_TRUE(second.calls.empty());
    ASSERT_TRUE(ready());  // fresh windows hold the input now

    drag({10, 20}, {90, 120});
    ASSERT_TRUE(waitUntil([&] { return !second.calls.empty(); }));
    // The drag ends at y 120, so the rectangle's bottom is at 1080 - 120 = 960.
    EXPECT_EQ(second.calls[0], std::optional(QRectF(10, 960, 80, 100)));
    EXPECT_FALSE(waitUntil([&] { return first.calls.size() > 1 || second.calls.size() > 1; }, 300ms));
}

TEST_F(RegionOverlayX11, ReadoutThatThrowsIsSkippedAndLoggedThreeTimes) {
    // The counter belongs to the process and is not reset, so the checks below are made relative
    // to this value.
    const int before = RegionOverlay::readoutSkips();
    RegionOverlay::setReadoutProbe([] { throw std::runtime_error("boom"); });
    testing::internal::CaptureStderr();
    Outcome outcome;
    RegionOverlay::begin(recorder(outcome));
    ASSERT_TRUE(ready());
    input.moveTo({200, 200});
    input.button(1, true);
    for (int i = 1; i <= 8; ++i) {
        input.moveTo({200 + 20 * i, 200 + 10 * i});
        // Waiting for each skip gives the picker time to draw between moves, so they are less
        // likely to merge into one repaint. The result is ignored on purpose: 5 skips from 8 moves
        // are enough below.
        waitUntil([&] { return RegionOverlay::readoutSkips() >= before + i; }, 2s);
    }
    input.button(1, false);
    ASSERT_TRUE(waitUntil([&] { return !outcome.calls.empty(); }));
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_GE(RegionOverlay::readoutSkips(), before + 5);
    // The selection is unaffected by the failing readout.
    EXPECT_EQ(outcome.calls[0], std::optional(QRectF(200, 1080 - 280, 160, 80)));
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = err.find("pelmar: overlay readout skipped: std::runtime_error: boom\n", at)) !=
                             std::string::npos;
         ++at)
        ++lines;
    // Only the first three skips in the process are logged: with none before this test 3 lines are
    // expected, with two before it 1, and with three or more none.
    EXPECT_EQ(lines, static_cast<std::size_t>(std::max(0, 3 - before)));
}

TEST_F(RegionOverlayX11, PictureOfADrag) {
    // A busy desktop behind the overlay, so the dim and the hole show.
    QWidget desktop(nullptr, Qt::FramelessWindowHint);
    desktop.setGeometry(0, 0, 1920, 1080);
    desktop.setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e8c547, stop:1 #3a7bd5);");
    desktop.show();
    // Rendered from the widget itself and not from the screen, so these colours are a reference
    // that no overlay can touch.
    const QImage plainDesktop = desktop.grab().toImage();
    // The drag below opens a hole from (700, 300) to (1100, 612): (650, 450) lies just left of it
    // and (900, 450) inside.
    const QColor plain = plainDesktop.pixelColor(650, 450);
    const QColor plainInHole = plainDesktop.pixelColor(900, 450);
    auto rootPixel = [](QPoint at) {
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    // The picker freezes what is on screen, so the desktop must be there first.
    ASSERT_TRUE(waitUntil([&] { return rootPixel({650, 450}) == plain; }));

    Outcome outcome;
    RegionOverlay::begin(recorder(outcome));
    ASSERT_TRUE(ready());
    input.moveTo({700, 300});
    input.button(1, true);
    input.moveTo({900, 500});
    input.moveTo({1100, 612});
    // The result is kept and asserted only after the picture is saved, so a failed run leaves an
    // image to look at.
    const bool drawn = waitUntil([&] { return rootPixel({900, 450}) == plainInHole && rootPixel({650, 450}) != plain; });
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(QString::fromStdString((test::outputDir() / "region-overlay-drag.png").string()));
    ASSERT_TRUE(drawn);
    input.button(1, false);
    ASSERT_TRUE(waitUntil([&] { return !outcome.calls.empty(); }));
    EXPECT_EQ(outcome.calls[0], std::optional(QRectF(700, 1080 - 612, 400, 312)));

    // Inside the hole the desktop shows as it is; outside it is dimmed.
    EXPECT_EQ(shot.pixelColor(900, 450), plainInHole);
    // A margin of 20 on the 0 to 255 lightness scale asks for a dimming that is clearly visible,
    // not just a slightly different colour.
    EXPECT_LT(shot.pixelColor(650, 450).lightness(), plain.lightness() - 20);
}

}  // namespace
