/*
 * Draws a check mark beside a word and fades the pair in or out. One QVariantAnimation is created
 * on first use and reused, while the MotionEffect lives only until a run finishes. A single value
 * from 0 to 1 drives both opacity and scale, so the two stay in step and a run can be reversed
 * midway.
 */
#include "design/GrantedLabel.h"

#include "design/Icons.h"
#include "design/MotionEffect.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace pelmar {

namespace {

constexpr qreal checkSize = 13;
constexpr qreal gap = 5;

QFont titleFont() { return Typeface::sans(13, QFont::Bold); }

}  // namespace

GrantedLabel::GrantedLabel(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Granted"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize GrantedLabel::sizeHint() const {
    const QFontMetricsF fm(titleFont());
    // Rounded up so the text is not cut: an advance of 50.2 gives 13 + 5 + 51 = 69.
    return QSizeF(checkSize + gap + std::ceil(fm.horizontalAdvance(QStringLiteral("Granted"))),
                  std::max(checkSize, std::ceil(fm.height())))
        .toSize();
}

void GrantedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Icons::render(painter, QRectF(0, (height() - checkSize) / 2, checkSize, checkSize), QStringLiteral("checkmark"),
                  Palette::green(), Icons::Weight::bold);
    painter.setFont(titleFont());
    painter.setPen(Palette::green());
    painter.drawText(QRectF(checkSize + gap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Granted"));
}

void GrantedLabel::appear() { animate(true); }

void GrantedLabel::disappear() { animate(false); }

void GrantedLabel::animate(bool in) {
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(durationMs);
        animation_->setEasingCurve(Motion::standardCurve());
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // effect_ is null between runs.
            if (!effect_)
                return;
            const qreal t = v.toReal();
            effect_->setOpacity(t);
            effect_->setScale(startScale + (1 - startScale) * t);
        });
    }
    if (!effect_) {
        effect_ = new MotionEffect(this);
        setGraphicsEffect(effect_);
    }
    animation_->stop();
    // The finished handler captures the direction of its run, so the previous one has to go; a
    // leftover from disappear() would hide the label after a later appear().
    disconnect(animation_, &QVariantAnimation::finished, this, nullptr);
    // Picks up where an interrupted run stopped. Reversed at 0.4, the fade goes from 0.4 to 0,
    // with the scale starting at 0.6 + 0.4 * 0.4 = 0.76.
    const qreal from = isVisible() ? effect_->opacity() : 0;
    animation_->setStartValue(from);
    animation_->setEndValue(in ? 1.0 : 0.0);
    connect(animation_, &QVariantAnimation::finished, this, [this, in] {
        if (!in)
            hide();
        // Removing the effect makes Qt delete it, so the pointer is cleared with it and the next
        // run creates a new one.
        setGraphicsEffect(nullptr);
        effect_ = nullptr;
    });
    if (in) {
        // Set before show(), so the first visible frame is already at the starting opacity and
        // scale.
        effect_->setOpacity(from);
        effect_->setScale(startScale + (1 - startScale) * from);
        show();
    }
    animation_->start();
}

}  // namespace pelmar
