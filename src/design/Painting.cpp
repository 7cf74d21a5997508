/*
 * Holds stateless drawing and colour helpers, and the number animation behind the controls' fades.
 * A Tween keeps the current value apart from the target: each animation step stores the value
 * first and then calls the callback, so the callback can read value() at once.
 */
#include "design/Painting.h"

#include <QPainter>
#include <algorithm>
#include <array>

namespace pelmar::Painting {

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // A radius of 50 on a 100 by 36 rectangle becomes 18, and a negative one becomes 0, a plain
    // rectangle. The sides must not be negative, as std::clamp needs its bounds in order.
    const qreal r = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
    if (r > 0)
        path.addRoundedRect(rect, r, r);
    else
        path.addRect(rect);
    return path;
}

void fillAndBorder(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                   const QColor& border, qreal width) {
    if (fill.alpha() > 0)
        painter.fillPath(rounded(rect, radius), fill);
    if (border.alpha() > 0 && width > 0) {
        // A stroke is centred on its path, so the path moves in by half the width. With width 1
        // and radius 22 it runs 0.5 inside at radius 21.5, which keeps the curves parallel.
        const qreal in = width / 2;
        painter.save();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, width));
        painter.drawPath(rounded(rect.adjusted(in, in, -in, -in), std::max<qreal>(0, radius - in)));
        painter.restore();
    }
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    // Mixed premultiplied, so a clear end fades the colour instead of greying it.
    const auto pre = [](const QColor& c) {
        return std::array<qreal, 4>{c.redF() * c.alphaF(), c.greenF() * c.alphaF(), c.blueF() * c.alphaF(),
                                    c.alphaF()};
    };
    const auto pa = pre(a), pb = pre(b);
    std::array<qreal, 4> m;
    for (int i = 0; i < 4; ++i)
        m[size_t(i)] = pa[size_t(i)] + (pb[size_t(i)] - pa[size_t(i)]) * t;
    // Both colours can be clear at this point, and the division below needs a positive alpha.
    // Halfway from opaque red to clear, red and alpha are both 0.5, which divides back to full red
    // at half alpha.
    if (m[3] <= 0)
        return QColor(0, 0, 0, 0);
    return QColor::fromRgbF(float(m[0] / m[3]), float(m[1] / m[3]), float(m[2] / m[3]), float(m[3]));
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(std::clamp<qreal>(alpha, 0, 1)));
    return color;
}

}  // namespace pelmar::Painting

namespace pelmar {

Tween::Tween(qreal value, int durationMs, QEasingCurve curve, std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), value_(value), target_(value) {
    animation_.setDuration(durationMs);
    animation_.setEasingCurve(curve);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        value_ = v.toReal();
        if (changed_)
            changed_();
    });
}

void Tween::animateTo(qreal target) {
    // A repeated call for the same target must not restart a running animation, or frequent calls
    // would keep putting off its end.
    if (target == target_ && (animation_.state() == QAbstractAnimation::Running || value_ == target))
        return;
    target_ = target;
    animation_.stop();
    // Starts from the value reached so far, so turning back at 0.6 runs from 0.6 to 0 without a
    // jump, still over the full duration.
    animation_.setStartValue(value_);
    animation_.setEndValue(target);
    animation_.start();
}

void Tween::snap(qreal value) {
    animation_.stop();
    // Set even when the value already matches, since animateTo() compares against it.
    target_ = value;
    if (value_ == value)
        return;
    value_ = value;
    if (changed_)
        changed_();
}

}  // namespace pelmar
