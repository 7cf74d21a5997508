/*
 * Filters the events of one host widget and turns native zoom gestures and wheel turns into calls
 * of two stored callbacks. A handled event returns true, which stops it there; false lets it
 * travel on. Ctrl is tested before the claim on vertical wheels, so it zooms even while panning is
 * off.
 */
#include "timeline/ViewportEvents.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <cmath>

namespace pelmar {

ViewportEvents::ViewportEvents(QWidget* host, Zoom zoom, Pan pan)
    : QObject(host), host_(host), zoom_(std::move(zoom)), pan_(std::move(pan)) {
    host->installEventFilter(this);
}

bool ViewportEvents::eventFilter(QObject* watched, QEvent* event) {
    if (watched != host_) return false;
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
        zoom_(gesture->value() + 1, gesture->position().x());
        return true;
    }
    if (event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!host_->rect().contains(wheel->position().toPoint())) return false;
    const bool precise = !wheel->pixelDelta().isNull();
    if (wheel->modifiers().testFlag(Qt::ControlModifier)) {
        const double dy = precise ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 120.0;
        // Opposite turns cancel out: a notch gives exp(0.05), about 1.051, and one back about
        // 0.951.
        zoom_(std::exp(dy * (precise ? 0.01 : 0.05)), wheel->position().x());
        return true;
    }
    if (!claimsVerticalWheel) return false;
    // With three scroll lines, one notch comes to 1 * 3 * 16 = 48 points.
    const QPointF delta = precise ? QPointF(wheel->pixelDelta())
                                  : QPointF(wheel->angleDelta()) / 120.0 * QApplication::wheelScrollLines() *
                                        pointsPerLine;
    if (std::abs(delta.y()) <= std::abs(delta.x())) return false;
    pan_(-delta.y());
    return true;
}

}  // namespace pelmar
