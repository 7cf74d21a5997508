/*
 * Draws a microphone's level as capsules. setLevel() stores the target at once and lets shown_ run
 * towards it; painting reads shown_, so the lit count follows the animation and not the raw level.
 */
#include "recorder/MicMeter.h"

#include "design/core/Palette.h"

#include <QPainter>
#include <QVariantAnimation>

namespace pelmar {

MicMeter::MicMeter(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    animation_->setDuration(80);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toFloat();
        update();
    });
    setFixedSize(sizeHint());
}

void MicMeter::setLevel(float level) {
    if (level == target_) return;
    target_ = level;
    animation_->stop();
    // Starts from what is on screen, so a level arriving in mid-animation causes no jump.
    animation_->setStartValue(shown_);
    animation_->setEndValue(level);
    animation_->start();
}

void MicMeter::setLive(bool live) {
    live_ = live;
    update();
}

// Level 0.5 gives 2.5, above 0, 1 and 2: three are lit. Level 0 lights none.
int MicMeter::litCapsules(float level, bool live) {
    if (!live) return 0;
    int lit = 0;
    for (int i = 0; i < 5; ++i)
        if (level * 5 > float(i)) ++lit;
    return lit;
}

void MicMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int lit = litCapsules(shown_, live_);
    const qreal middle = height() / 2.0;
    for (int i = 0; i < 5; ++i) {
        const qreal h = 2 * i + 5;
        // The last capsule spans 20 to 23 and is 13 high, which fills sizeHint() exactly.
        const QRectF capsule(i * 5.0, middle - h / 2, 3, h);
        p.setBrush(i < lit ? Palette::green() : QColor(255, 255, 255, 46));  // white at 18 %
        p.drawRoundedRect(capsule, 1.5, 1.5);
    }
}

}  // namespace pelmar
