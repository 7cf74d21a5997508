#pragma once

#include <QEasingCurve>

// Timing curves of the interface's animations.
namespace pelmar::Motion {

// A cubic timing curve from (0, 0) to (1, 1) through the two control points.
QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2);

QEasingCurve easeOut();        // (0, 0, 0.58, 1)
QEasingCurve standardCurve();  // (0.25, 0.1, 0.25, 1), the default of an animation

// A damped spring released from 0 towards 1 (mass, stiffness, damping).
struct Spring {
    qreal mass = 1;
    qreal stiffness = 100;
    qreal damping = 10;

    // Progress at `seconds` after release: 0 at the start, settling at 1.
    qreal value(qreal seconds) const;
    // Time after which the spring stays within 0.1 % of its rest.
    qreal settlingDuration() const;

    // The unit-mass spring that takes `response` seconds for one undamped
    // swing, with `dampingFraction` of the damping that stops it without
    // overshoot.
    static Spring fromResponse(qreal response, qreal dampingFraction);
};

}  // namespace pelmar::Motion
