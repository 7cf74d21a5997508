// Wheel and pinch gestures over a timeline widget become zoom and pan requests.
#include "timeline/ViewportEvents.h"
#include "timeline/core/TimelineViewport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

using namespace pelmar;

namespace {

// One widget handed to ViewportEvents and a second of the same size that is not. The zoom and pan
// requests go straight into a real TimelineViewport, so a test sends an event and then reads the
// outcome from the viewport's state.
struct Rig {
    Rig() {
        host.resize(454, 100);
        other.resize(454, 100);
        // With 10 s this width gives a fit scale of 40 pt/s, where the content is exactly as wide
        // as the view: 400 pt of time and 54 pt besides.
        viewport.setMetrics({0, 454});
        viewport.setDuration(10);
        events = new ViewportEvents(
            &host, [this](double factor, double anchor) { viewport.zoom(factor, anchor); },
            [this](double delta) {
                // Kept before the viewport limits it, so a test sees the delta asked for rather
                // than the distance scrolled.
                pans.push_back(delta);
                viewport.pan(delta);
            });
    }
    void wheel(QWidget& target, QPointF at, QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers = {}) {
        QWheelEvent event(at, target.mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&target, &event);
    }

    QWidget host, other;
    TimelineViewport viewport;
    ViewportEvents* events = nullptr;
    std::vector<double> pans;
};

TEST(ViewportEvents, CtrlWheelZoomsAboutThePointer) {
    Rig rig;
    rig.wheel(rig.host, {100, 50}, {}, {0, 120}, Qt::ControlModifier);
    EXPECT_NEAR(rig.viewport.geometry().pixelsPerSecond, 40 * std::exp(0.05), 1e-9);
    // The time under the pointer stays there.
    const double t = (0 + 100 - 6) / 40.0;
    EXPECT_NEAR(rig.viewport.metrics().offset + 100, t * rig.viewport.geometry().pixelsPerSecond + 6, 1e-9);
    // Both deltas are given and the pixels win: 50 of them make exp(0.5), where the angle would
    // make exp(0.05) again.
    rig.wheel(rig.host, {100, 50}, {0, 50}, {0, 120}, Qt::ControlModifier);  // a touchpad: precise deltas
    EXPECT_NEAR(rig.viewport.geometry().pixelsPerSecond, 40 * std::exp(0.05) * std::exp(0.5), 1e-9);
}

TEST(ViewportEvents, AVerticalWheelPansUnlessClaimedOff) {
    Rig rig;
    rig.viewport.zoom(4, 0);
    rig.wheel(rig.host, {100, 50}, {}, {0, -120});
    ASSERT_EQ(rig.pans.size(), 1u);
    // The step follows the system's wheel setting: at 3 lines it is 48 pt.
    EXPECT_DOUBLE_EQ(rig.pans[0], QApplication::wheelScrollLines() * 16.0);
    rig.events->claimsVerticalWheel = false;
    rig.wheel(rig.host, {100, 50}, {}, {0, -120});
    EXPECT_EQ(rig.pans.size(), 1u);
}

TEST(ViewportEvents, AHorizontalSwipeAndOtherWidgetsPass) {
    Rig rig;
    rig.wheel(rig.host, {100, 50}, {-40, 3}, {-120, 8});
    rig.wheel(rig.other, {100, 50}, {}, {0, -120});
    rig.wheel(rig.other, {100, 50}, {}, {0, 120}, Qt::ControlModifier);
    EXPECT_TRUE(rig.pans.empty());
    EXPECT_FALSE(rig.viewport.requestedScale());
}

TEST(ViewportEvents, APinchZooms) {
    Rig rig;
    // The gesture's 0.5 is an increment: the factor is 1.5, and 40 pt/s becomes 60.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(200, 50),
                              QPointF(200, 50), rig.host.mapToGlobal(QPointF(200, 50)), 0.5, QPointF(), 0);
    QApplication::sendEvent(&rig.host, &pinch);
    EXPECT_DOUBLE_EQ(rig.viewport.geometry().pixelsPerSecond, 60);
}

}  // namespace
