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
    const QRectF glow = shape_.adjusted(-reach, -reach, reach, reach).translated(offset_);
    return rect.united(glow).united(rect.translated(0, -lift_));
}

void GlowEffect::draw(QPainter* painter) {
    if (strength_ <= 0) {
        drawSource(painter);
        return;
    }
    if (color_.alpha() > 0 && !shape_.isEmpty()) {
        painter->save();
        painter->setOpacity(painter->opacity() * strength_);
        Shadow::paintRoundedRect(*painter, shape_.translated(0, -lift_ * strength_), cornerRadius_, color_, radius_,
                                 offset_);
        painter->restore();
    }
    const qreal lift = lift_ * strength_;
    if (lift == 0) {
        drawSource(painter);
        return;
    }
    // A moved control is drawn from a picture of itself: a widget source
    // paints at its own place whatever the painter's transform.
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    painter->drawPixmap(QPointF(offset) + QPointF(0, -lift), picture);
}

}  // namespace pelmar
