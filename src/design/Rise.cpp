/*
 * Plays a one-time entrance by driving a graphics effect from a single progress value. The
 * constructor puts the widget in its starting pose and waits for the first show; start() then runs
 * a pause, followed by the animation, whose end removes the effect.
 */
#include "design/Rise.h"

#include "design/MotionEffect.h"
#include "design/core/Motion.h"

#include <QEvent>
#include <QPauseAnimation>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>

namespace pelmar {

Rise* Rise::apply(QWidget* widget, qreal delay) { return new Rise(widget, delay); }

Rise::Rise(QWidget* widget, qreal delay)
    : QObject(widget), widget_(widget), effect_(new MotionEffect(widget)), animation_(new QVariantAnimation(this)),
      delay_(delay) {
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(Motion::bezier(0.2, 0.8, 0.2, 1.0));
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toReal()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        setProgress(1);
        // After this effect_ dangles, so the final setProgress() has to come first.
        if (widget_)
            widget_->setGraphicsEffect(nullptr);  // deletes the effect: nothing left to draw through
        emit finished();
    });
    widget->setGraphicsEffect(effect_);
    setProgress(0);
    widget->installEventFilter(this);
    // A widget already on screen may get no further Show event to start from.
    if (widget->isVisible())
        start();
}

bool Rise::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ && event->type() == QEvent::Show && !shown_)
        start();
    return false;
}

void Rise::start() {
    shown_ = true;
    if (widget_)
        widget_->removeEventFilter(this);
    // The wait is an animation too, so that it runs on the animation driver's
    // time like the entrance itself (pictures of the program step that time).
    auto* wait = new QPauseAnimation(int(std::lround(delay_ * 1000)), this);
    connect(wait, &QAbstractAnimation::finished, animation_, [this] { animation_->start(); });
    wait->start(QAbstractAnimation::DeleteWhenStopped);
}

void Rise::setProgress(qreal progress) {
    progress_ = progress;
    // The effect may be gone or replaced by another; comparing pointers avoids touching a deleted
    // one.
    if (!widget_ || widget_->graphicsEffect() != effect_)
        return;
    effect_->setOpacity(progress);
    // At progress 0.5 the widget is half opaque, 7 lower and blurred by 2.5.
    effect_->setOffset(QPointF(0, distance * (1 - progress)));
    effect_->setBlur(blurRadius * (1 - progress));
}

}  // namespace pelmar
