#pragma once

#include <QGraphicsEffect>

namespace pelmar {

// Draws a widget faded, moved, scaled about its centre and blurred, for
// entrances and exits: Rise (fade, rise, blur), GrantedLabel (fade, scale),
// a window's page switch (fade, move). At rest (opacity 1, no move, scale 1,
// no blur) the widget is drawn as it is; otherwise from a picture of itself
// made for each frame, so keep it on small widgets or short animations.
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
    bool isAtRest() const;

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
