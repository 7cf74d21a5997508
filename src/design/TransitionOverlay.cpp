/*
 * Runs a timed overlay on top of a parent widget: the constructor starts the animation at once,
 * and each step stores the progress and repaints.
 */
#include "design/TransitionOverlay.h"

#include "design/core/Motion.h"

namespace pelmar {

TransitionOverlay::TransitionOverlay(QWidget* parent, int durationMs) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Needs a parent; its size is taken once and not followed afterwards.
    setGeometry(parent->rect());
    animation_.setDuration(durationMs);
    animation_.setEasingCurve(Motion::easeOut());
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        update();
    });
    connect(&animation_, &QVariantAnimation::finished, this, &QObject::deleteLater);
    raise();
    show();
    animation_.start();
}

void TransitionOverlay::finish() {
    // Stopping early does not emit finished(), so the deletion is requested here.
    animation_.stop();
    deleteLater();
}

}  // namespace pelmar
