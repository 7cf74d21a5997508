#pragma once

#include <QGraphicsEffect>

namespace pelmar {

// Draws a widget faded, moved, scaled about its centre and blurred, for
// entrances and exits: Rise (fade, rise, blur), GrantedLabel (fade, scale),
// a window's page switch (fade, move). The widget is drawn from a picture of
// itself made for each frame, so keep the effect on small widgets or for
// short animations, and take it off at rest.
class MotionEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit MotionEffect(QObject* parent = nullptr);

    void setOpacity(qreal opacity);
    void setOffset(QPointF offset);
    void setScale(qreal scale);
    // Blur radius in points (drawn as a Gaussian of sigma radius / 2).
    void setBlur(qreal radius);

    qreal opacity() const { return opacity_; }
    QPointF offset() const { return offset_; }
    qreal scale() const { return scale_; }
    qreal blur() const { return blur_; }

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal opacity_ = 1;
    QPointF offset_;
    qreal scale_ = 1;
    qreal blur_ = 0;
};

}  // namespace pelmar
