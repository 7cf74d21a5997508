/*
 * Builds the easing curves and evaluates a damped spring in closed form, so its value at a given
 * time needs no earlier steps.
 */
#include "design/core/Motion.h"

#include <cmath>

namespace pelmar::Motion {

QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

QEasingCurve easeOut() { return bezier(0, 0, 0.58, 1); }

QEasingCurve standardCurve() { return bezier(0.25, 0.1, 0.25, 1); }

qreal Spring::value(qreal t) const {
    if (t <= 0)
        return 0;
    const qreal omega = std::sqrt(stiffness / mass);
    // The damping ratio: the defaults give omega 10 and zeta 10 / 20 = 0.5, so the spring
    // overshoots. Below 1, `wd` is above zero and can be divided by.
    const qreal zeta = damping / (2 * std::sqrt(stiffness * mass));
    if (zeta < 1) {
        const qreal wd = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) *
                       (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
    }
    // Critically damped or slower: the critically damped form is close enough.
    return 1 - std::exp(-omega * t) * (1 + omega * t);
}

// The defaults give 6.91 / (0.5 * 10), about 1.38 s. Damping must be above zero, or the time is
// infinite.
qreal Spring::settlingDuration() const {
    const qreal omega = std::sqrt(stiffness / mass);
    const qreal zeta = std::min<qreal>(1, damping / (2 * std::sqrt(stiffness * mass)));
    // The envelope e^(-zeta omega t) falls below 0.001.
    return std::log(1000.0) / (zeta * omega);
}

// `response` must not be zero. Putting the results back into the zeta formula yields
// `dampingFraction` again.
Spring Spring::fromResponse(qreal response, qreal dampingFraction) {
    const qreal omega = 2 * M_PI / response;
    return {1, omega * omega, 2 * dampingFraction * omega};
}

}  // namespace pelmar::Motion
