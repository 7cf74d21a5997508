/*
 * A button whose look comes from a style value and one hover tween. Pointer events set the tween's
 * target, and its callback hoverChanged() hands the value to the glow and repaints. paintEvent()
 * reads the same value, so body and glow stay in step.
 */
#include "design/PButton.h"

#include "design/GlowEffect.h"
#include "design/Painting.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"

#include <QPainter>

namespace pelmar {

PButton::PButton(const QString& title, PButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), hover_(new Tween(0, 180, Motion::easeOut(), [this] { hoverChanged(); }, this)) {
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Reads hover_, so the tween has to exist by now.
    setButtonStyle(style);
}

void PButton::setButtonStyle(PButtonStyle style) {
    style_ = style;
    if (style_.kind == PButtonStyle::Kind::primary && !glow_) {
        glow_ = new GlowEffect(this);
        glow_->setColor(Painting::withAlpha(Palette::green(), PButtonStyle::glowOpacity));
        glow_->setRadius(PButtonStyle::glowRadius);
        glow_->setOffset(QPointF(0, PButtonStyle::glowOffset));
        glow_->setLift(PButtonStyle::lift);
        setGraphicsEffect(glow_);
    } else if (style_.kind != PButtonStyle::Kind::primary && glow_) {
        setGraphicsEffect(nullptr);  // deletes it
        glow_ = nullptr;
    }
    // Done for a kept glow as for a new one: a button made primary while hovered takes the current
    // strength here, without waiting for the tween to change.
    if (glow_) {
        glow_->setShape(QRectF(rect()), height() / 2.0);
        glow_->setStrength(hover_->value());
    }
    updateGeometry();
    update();
}

void PButton::setSymbol(const QString& symbol, qreal size) {
    symbol_ = symbol;
    symbolSize_ = size;
    // The size hint does not depend on the symbol, so a repaint is enough.
    update();
}

void PButton::setHovering(bool hovering, bool animated) {
    hovering_ = hovering;
    if (animated)
        hover_->animateTo(hovering ? 1 : 0);
    else
        hover_->snap(hovering ? 1 : 0);
}

qreal PButton::hoverProgress() const { return hover_->value(); }

QSize PButton::sizeHint() const { return style_.sizeFor(text()).toSize(); }

void PButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style_.paint(painter, QRectF(rect()), text(), symbol_, symbolSize_, hover_->value(), isDown(), isEnabled());
}

void PButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void PButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void PButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    if (glow_)
        glow_->setShape(QRectF(rect()), height() / 2.0);
}

// Clicks in the cut corners miss: on a 120 x 44 pill, (2, 2) lies 28.3 from the corner's centre
// (22, 22), beyond the radius of 22. The icon radius must match the 10 in PButtonStyle::paint().
bool PButton::hitButton(const QPoint& pos) const {
    const qreal radius = style_.kind == PButtonStyle::Kind::icon ? 10 : height() / 2.0;
    return Painting::rounded(QRectF(rect()), radius).contains(pos);
}

void PButton::hoverChanged() {
    if (glow_)
        glow_->setStrength(hover_->value());
    update();
}

}  // namespace pelmar
