/*
 * Turns pointer positions and single steps into a value. Input goes through valueAt(), which snaps
 * and clamps, then apply(), which stores the result with setValue() and emits valueChanged() if it
 * differs. fraction() leads back from the value to a place on the track, for painting and for the
 * accessible percentage.
 */
#include "design/PSlider.h"

#include "design/Accessibility.h"
#include "design/Painting.h"
#include "design/core/Palette.h"
#include "design/core/Shadow.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <limits>

namespace pelmar {

namespace {

// Stays above zero so it can be divided by, even when upper is not above lower. With both at 5,
// the value 5 gives fraction 0, and 6 gives infinity, which the clamp makes 1.
double span(double lower, double upper) {
    return std::max(upper - lower, std::numeric_limits<double>::denorm_min());
}

}  // namespace

PSlider::PSlider(const QString& label, double lower, double upper, std::optional<double> step, qreal thumb,
                 QWidget* parent)
    : QWidget(parent), lower_(lower), upper_(upper), step_(step), thumb_(thumb), value_(lower) {
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Accessibility::setAdjustable(this, true);
    updateAccessibleValue();
}

qreal PSlider::trackLength(qreal width, qreal thumb) { return std::max<qreal>(1, width - thumb); }

double PSlider::fraction(double value, double lower, double upper) {
    return std::clamp((value - lower) / span(lower, upper), 0.0, 1.0);
}

double PSlider::valueAt(double g, double lower, double upper, std::optional<double> step) {
    double v = lower + std::clamp(g, 0.0, 1.0) * span(lower, upper);
    // Steps count from lower, not from zero. In 1 to 10 with step 2.5, g = 1 gives 9 / 2.5 = 3.6,
    // rounded to 4, so 11, which the last clamp brings back to 10.
    if (step && *step > 0)
        v = std::round((v - lower) / *step) * *step + lower;  // std::round: halves away from zero
    return std::clamp(v, lower, std::max(lower, upper));
}

long long PSlider::percent(double fraction) { return std::llround(100 * fraction); }

void PSlider::setValue(double value) {
    if (value_ == value)
        return;
    value_ = value;
    updateAccessibleValue();
    update();
}

void PSlider::increment() {
    if (!isEnabled())
        return;
    const double delta = step_ ? *step_ : span(lower_, upper_) / 20;
    // The target is snapped too: in 0 to 1 with step 0.05, 0.52 goes to 0.57 and lands on 0.55.
    apply(valueAt((value_ + delta - lower_) / span(lower_, upper_), lower_, upper_, step_));
}

void PSlider::decrement() {
    if (!isEnabled())
        return;
    const double delta = step_ ? *step_ : span(lower_, upper_) / 20;
    apply(valueAt((value_ - delta - lower_) / span(lower_, upper_), lower_, upper_, step_));
}

void PSlider::apply(double value) {
    // Compared first, because setValue() overwrites value_.
    const bool changed = value != value_;
    setValue(value);
    if (changed)
        emit valueChanged(value_);
}

void PSlider::dragTo(qreal x) {
    const qreal length = trackLength(width(), thumb_);
    // Half the thumb is taken off to bring its centre under the pointer: width 160 and thumb 14
    // give (80 - 7) / 146 = 0.5 at x = 80.
    apply(valueAt((x - thumb_ / 2) / length, lower_, upper_, step_));
}

void PSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!isEnabled())
        return;
    // Set before the signals, so listeners find isDragging() true, and the start is announced
    // before the first valueChanged().
    dragging_ = true;
    emit editingChanged(true);
    dragTo(event->position().x());
}

void PSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && isEnabled())
        dragTo(event->position().x());
}

void PSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    // The end of a drag is reported even when the slider was disabled meanwhile.
    dragging_ = false;
    emit editingChanged(false);
}

void PSlider::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void PSlider::updateAccessibleValue() {
    Accessibility::setValue(this, QStringLiteral("%1 percent").arg(percent(fraction(value_, lower_, upper_))));
}

void PSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const qreal length = trackLength(width(), thumb_);
    const qreal f = fraction(value_, lower_, upper_);
    const qreal mid = height() / 2.0;
    const QRectF track(0, mid - 2, width(), 4);
    painter.fillPath(Painting::capsule(track), Palette::hairlineStrong());
    // The fill ends at the thumb's centre: at width 160, thumb 14 and fraction 0.5 that is 80,
    // with the knob from 73 to 87.
    const QRectF filled(0, mid - 2, thumb_ / 2 + length * f, 4);
    painter.fillPath(Painting::capsule(filled), Palette::green());
    const QRectF knob(length * f, mid - thumb_ / 2, thumb_, thumb_);
    Shadow::paintRoundedRect(painter, knob, thumb_ / 2, QColor(0, 0, 0, 115), 1.5, QPointF(0, 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
}

}  // namespace pelmar
