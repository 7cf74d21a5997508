#include "platform/CaptureExclusion.h"
#include "platform/ScreenGrabber.h"
#include "platform/Screens.h"
#include "shell/CaptureScreen.h"
#include "shell/RegionOverlay.h"
#include "shell/ScrollCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QPainter>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <thread>

#include "support/X11TestWindow.h"
#include "XInput.h"  // last: Xlib macros

namespace pelmar {
namespace {

using namespace std::chrono_literals;

class Filled : public QWidget {
public:
    Filled(QColor color, Qt::WindowFlags flags) : QWidget(nullptr, flags), color_(color) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), color_);
    }

private:
    QColor color_;
};

// A Qt window has no server-side background: when a panel kept out of
// captures is unmapped, the window below must repaint before the grab, or
// the panel's old pixels end up in the screenshot.
TEST(CaptureRepaint, WindowUnderAHiddenPanelIsRepaintedBeforeTheGrab) {
    Filled below(Qt::green, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.setGeometry(300, 300, 400, 300);
    below.show();
    Filled panel(Qt::red, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                              Qt::WindowStaysOnTopHint);
    panel.setGeometry(400, 350, 120, 120);
    panel.show();
    ASSERT_TRUE(test::waitUntil([&] { return below.paints > 0 && panel.paints > 0; }));
    panel.raise();

    // The panel shows while it is not registered…
    const QRectF primary = Screens::shared().all().front().geometry;
    const QRectF area = Screens::toScreenSpace(QRectF(420, 370, 80, 80), primary);
    auto before = Capture::region(area);
    ASSERT_TRUE(before) << before.error().message().toStdString();
    ASSERT_EQ(before->pixelColor(40, 40), QColor(Qt::red));

    // …and is gone, with the window below repainted, once it is.
    CaptureExclusion::add(panel.winId());
    auto future = QtConcurrent::run([area] { return Capture::region(area); });
    ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
    CaptureExclusion::remove(panel.winId());
    auto after = future.result();
    ASSERT_TRUE(after) << after.error().message().toStdString();
    EXPECT_EQ(after->pixelColor(40, 40), QColor(Qt::green));
}

// A client that repaints 150 ms after it is uncovered, as a busy one does
// without a compositor: whatever of ours covered it, the capture shows its
// colour, not black nor our own leftover pixels.
struct SlowCase {
    const char* what;
    bool backgroundPixel;  // the server clears to black before the client paints
};

class SlowRepaint : public ::testing::TestWithParam<SlowCase> {
protected:
    void SetUp() override {
        slow_ = std::make_unique<test::SlowWindow>(kWindow, kColour, 150ms, GetParam().backgroundPixel);
        ASSERT_TRUE(test::waitUntil([&] { return slow_->paints() > 0 && onScreen(); }));
    }
    void TearDown() override {
        if (RegionOverlay::isActive()) input_.key(XK_Escape);
        if (ScrollCapture::active()) ScrollCapture::active()->cancel();
        test::waitUntil([] { return !RegionOverlay::isActive() && !ScrollCapture::active(); });
    }

    bool onScreen() {
        auto shot = Capture::region(screenSpace(QRect(kWindow.center(), QSize(4, 4))));
        return shot && shot->pixel(1, 1) == kColour;
    }

    static QRectF screenSpace(const QRect& qt) {
        return Screens::toScreenSpace(QRectF(qt), QRectF(Screens::shared().all().front().geometry));
    }

    // Drags out the middle of the slow window in the picker that is open.
    void pickInside() {
        ASSERT_TRUE(test::waitUntil([&] { return RegionOverlay::isActive() && input_.grabbedElsewhere(); }));
        input_.moveTo(kSelection.topLeft());
        input_.button(1, true);
        input_.moveTo(kSelection.center());
        input_.moveTo(kSelection.bottomRight() + QPoint(1, 1));
        input_.button(1, false);
    }

    static std::string allSlowColour(const QImage& image) {
        if (image.size() != kSelection.size()) return "the picture is not the selection's size";
        QImage want(image.size(), QImage::Format_RGB32);
        want.fill(kColour);
        return test::firstDifference(image, want);
    }

    static constexpr QRect kWindow{500, 300, 400, 300};
    static constexpr QRect kSelection{550, 350, 300, 200};
    static constexpr QRgb kColour = 0xff00a050;
    std::unique_ptr<test::SlowWindow> slow_;
    test::XInput input_;
};

TEST_P(SlowRepaint, RegionCaptureShowsWhatTheUserSaw) {
    // What the application does with a picked rectangle.
    std::optional<QFuture<std::expected<QImage, Capture::CaptureError>>> capture;
    RegionOverlay::begin([&](std::optional<QRectF> rect) {
        if (!rect) return;
        capture = QtConcurrent::run([area = *rect, seen = RegionOverlay::frozenScreen()] {
            return Capture::region(area, seen.get());
        });
    });
    pickInside();
    ASSERT_TRUE(test::waitUntil([&] { return capture && capture->isFinished(); }));
    auto image = capture->result();
    ASSERT_TRUE(image) << image.error().message().toStdString();
    EXPECT_EQ(allSlowColour(*image), "");
}

TEST_P(SlowRepaint, ScrollingCapturesFirstFrameWaitsForTheRepaint) {
    std::optional<std::optional<QImage>> delivered;
    ScrollCapture::toggle([&](std::optional<QImage> image) { delivered = std::move(image); });
    pickInside();
    // Finish at once: what comes back is the first frame alone.
    ASSERT_TRUE(test::waitUntil([&] { return ScrollCapture::active() || delivered; }));
    if (ScrollCapture::active()) ScrollCapture::active()->finish();
    ASSERT_TRUE(test::waitUntil([&] { return delivered.has_value(); }, 20s));
    ASSERT_TRUE(*delivered);
    EXPECT_EQ(allSlowColour(**delivered), "");
}

TEST_P(SlowRepaint, PanelOverItIsHiddenAndWaitedFor) {
    test::X11Window panel({600, 380, 200, 150}, test::X11Window::solid({200, 150}, qRgb(255, 0, 255)));
    ASSERT_TRUE(panel.show());
    CaptureExclusion::add(panel.id());
    auto image = Capture::region(screenSpace(kSelection));
    CaptureExclusion::remove(panel.id());
    ASSERT_TRUE(image) << image.error().message().toStdString();
    EXPECT_EQ(allSlowColour(*image), "");
    EXPECT_TRUE(panel.viewable());
}

// The region picker tells the grabber that its windows are about to leave,
// but on a busy machine they may leave much later: the clients beneath still
// get their time to repaint, counted from when the windows are gone.
TEST_P(SlowRepaint, WindowsThatLeaveLateAreStillWaitedFor) {
    test::X11Window panel({600, 380, 200, 150}, test::X11Window::solid({200, 150}, qRgb(255, 0, 255)));
    ASSERT_TRUE(panel.show());
    ScreenGrabber::expectRepaint(kSelection, {panel.id()});
    std::this_thread::sleep_for(800ms);  // the windows' late leaving itself, longer than any repaint is waited for
    panel.hide();
    auto image = Capture::region(screenSpace(kSelection));
    ASSERT_TRUE(image) << image.error().message().toStdString();
    EXPECT_EQ(allSlowColour(*image), "");
}

INSTANTIATE_TEST_SUITE_P(Clients, SlowRepaint,
                         ::testing::Values(SlowCase{"no background", false}, SlowCase{"black background", true}),
                         [](const auto& info) { return info.param.backgroundPixel ? "BlackBackground" : "NoBackground"; });

}  // namespace
}  // namespace pelmar
