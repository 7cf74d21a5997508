#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QVariantAnimation>
#include <functional>

class QPainter;

// Small drawing and motion helpers shared by the painted controls.
namespace pelmar::Painting {

// A rounded rectangle; `radius` is clamped to half the shorter side, so a
// radius of half the height makes a capsule.
QPainterPath rounded(const QRectF& rect, qreal radius);
inline QPainterPath capsule(const QRectF& rect) { return rounded(rect, rect.height() / 2); }

// Fills the rounded rectangle, then strokes a line of `width` inside its
// edge (a border that never spills out). Clear colours are skipped.
void fillAndBorder(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                   const QColor& border, qreal width = 1);

// Fills the rounded rectangle without an outline, leaving the painter with
// no pen and `fill` as its brush.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill);

// Linear mix of two colours, alpha included; t = 0 gives `a`.
QColor mix(const QColor& a, const QColor& b, qreal t);
QColor withAlpha(QColor color, qreal alpha);

}  // namespace pelmar::Painting

namespace pelmar {

// A number that eases towards a target over a fixed time and calls `changed`
// on every step: the hover, on/off and selection fades of the controls.
// Jumping (no animation) is `snap`.
class Tween : public QObject {
    Q_OBJECT
public:
    Tween(qreal value, int durationMs, QEasingCurve curve, std::function<void()> changed,
          QObject* parent);

    qreal value() const { return value_; }
    qreal target() const { return target_; }
    void animateTo(qreal target);
    void snap(qreal value);

private:
    QVariantAnimation animation_;
    std::function<void()> changed_;
    qreal value_;
    qreal target_;
};

}  // namespace pelmar
