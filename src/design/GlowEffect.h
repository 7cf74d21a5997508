#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QRectF>

namespace pelmar {

// The soft coloured glow a control casts around a rounded shape, and the
// small lift that goes with it, drawn outside the control's own rectangle.
// The glow is a blurred picture of the shape, kept per size (Shadow), so a
// glow that fades in over an animation costs one blur. `strength` scales
// the glow's opacity and the lift: 0 draws the control as it is. The control
// is drawn from a picture of itself: keep the effect on small controls.
class GlowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit GlowEffect(QObject* parent = nullptr);

    // The shape in the widget's coordinates and its corner radius.
    void setShape(const QRectF& rect, qreal cornerRadius);
    void setColor(const QColor& color);
    void setRadius(qreal radius);
    void setOffset(QPointF offset);
    // How far the control moves up at full strength.
    void setLift(qreal lift);
    void setStrength(qreal strength);
    qreal strength() const { return strength_; }

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    QRectF shape_;
    qreal cornerRadius_ = 0;
    QColor color_;
    qreal radius_ = 0;
    QPointF offset_;
    qreal lift_ = 0;
    qreal strength_ = 0;
};

}  // namespace pelmar
