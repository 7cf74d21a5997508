#include "design/GlowEffect.h"

#include "design/core/Shadow.h"

#include <QPainter>

namespace pelmar {

GlowEffect::GlowEffect(QObject* parent) : QGraphicsEffect(parent) {}

void GlowEffect::setShape(const QRectF& rect, qreal cornerRadius) {
    if (shape_ == rect && cornerRadius_ == cornerRadius)
        return;
    shape_ = rect;
    cornerRadius_ = cornerRadius;
    updateBoundingRect();
}

void GlowEffect::setColor(const QColor& color) {
    color_ = color;
    update();
}

void GlowEffect::setRadius(qreal radius) {
    radius_ = radius;
    updateBoundingRect();
}

void GlowEffect::setOffset(QPointF offset) {
    offset_ = offset;
    updateBoundingRect();
}

void GlowEffect::setLift(qreal lift) {
    lift_ = lift;
    updateBoundingRect();
}

void GlowEffect::setStrength(qreal strength) {
    if (strength_ == strength)
        return;
    strength_ = strength;
    update();
}

QRectF GlowEffect::boundingRectFor(const QRectF& rect) const {
    const qreal reach = Shadow::reach(radius_);
    // `rect` is the control in the caller's coordinates; the shape is in its own.
    const QRectF glow = shape_.adjusted(-reach, -reach, reach, reach).translated(rect.topLeft() + offset_);
    return rect.united(glow).united(rect.translated(0, -lift_));
}

void GlowEffect::draw(QPainter* painter) {
    if (strength_ > 0 && color_.alpha() > 0 && !shape_.isEmpty()) {
        painter->save();
        painter->setOpacity(painter->opacity() * strength_);
        Shadow::paintRoundedRect(*painter, shape_.translated(0, -lift_ * strength_), cornerRadius_, color_, radius_,
                                 offset_);
        painter->restore();
    }
    // Always from a picture of the control: one drawn straight through its
    // effect lands at twice its offset when its parent is rendered into an
    // image (pictures of windows).
    QPoint origin;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::NoPad);
    painter->drawPixmap(QPointF(origin) + QPointF(0, -lift_ * strength_), picture);
}

}  // namespace pelmar
