/*
 * Works out how strong a stroke is at a given time and draws it. `draw` knows nothing of time: the
 * caller passes in the strength, normally from `alpha`. `alpha` and `isExpired` share the birth
 * time and the end constant, so a fading stroke reaches zero at 4 s and counts as expired only
 * after that.
 */
#include "annotate/core/AnnotationStroke.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

constexpr double kThinning = 1.5;
constexpr double kWing = 2.57610597594363;  // 0.82 pi: each wing 32.4 degrees off the shaft

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

}  // namespace

double AnnotationStroke::fadeAlpha(double age) {
    // Tested first, because NaN fails every comparison and would pass through the clamp.
    if (std::isnan(age)) return 0;
    if (age < kFadeHoldSeconds) return 1;
    // At an age of 3.4 s this is 0.6 / 1.2 = 0.5.
    return std::clamp((kFadeEndSeconds - age) / (kFadeEndSeconds - kFadeHoldSeconds), 0.0, 1.0);
}

double AnnotationStroke::alpha(Clock::TimePoint now) const {
    if (!fades) return 1;
    return fadeAlpha(std::chrono::duration<double>(now - born).count());
}

bool AnnotationStroke::isExpired(Clock::TimePoint now) const {
    return fades && std::chrono::duration<double>(now - born).count() > kFadeEndSeconds;
}

QList<QPointF> AnnotationStroke::smoothed(const QList<QPointF>& points) {
    QList<QPointF> out;
    if (points.isEmpty()) return out;
    out.reserve(points.size());
    out.append(points.front());
    for (qsizetype i = 1; i < points.size(); ++i) {
        // Measured from the last kept point, not the previous sample, so slow movement still adds
        // up: from samples at x = 0, 1 and 2 the points 0 and 2 remain.
        const QPointF d = points[i] - out.back();
        if (std::hypot(d.x(), d.y()) >= kThinning) out.append(points[i]);
    }
    // Keeps the line's end where the pointer stopped, even when that is too close to the last kept
    // point.
    if (points.back() != out.back()) out.append(points.back());
    return out;
}

void AnnotationStroke::draw(QPainter& painter, double alpha) const {
    if (points.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width;
    const QColor fill = withAlpha(color, alpha);
    // The highlighter's ink multiplies with the fade: at alpha 0.5 it is 0.19. `fill` leaves that
    // factor out.
    QPen pen(withAlpha(color, alpha * (tool == AnnotationTool::highlighter ? kHighlighterInk : 1.0)), w,
             Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    switch (tool) {
    case AnnotationTool::pen:
    case AnnotationTool::highlighter:
        if (points.size() == 1) {
            // A click leaves a dot of the base width, at full ink for both tools.
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawEllipse(points.front(), w / 2, w / 2);
            break;
        }
        if (tool == AnnotationTool::highlighter) {
            pen.setWidthF(3 * w);
            pen.setCapStyle(Qt::FlatCap);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF(smoothed(points)));
        break;
    case AnnotationTool::arrow: {
        const QPointF first = points.front(), last = points.back();
        // When both points coincide this is atan2(0, 0), which gives 0, so the head points right.
        const double theta = std::atan2(last.y() - first.y(), last.x() - first.x());
        const double head = std::max(14.0, 3.2 * w);
        // Stops the shaft near the base of the head so that its round cap does not show beyond the
        // tip. At width 6 the head is 19.2 and the shaft ends 16.32 before the tip.
        const QPointF shaftEnd = last - 0.85 * head * QPointF(std::cos(theta), std::sin(theta));
        painter.setPen(pen);
        painter.drawLine(first, shaftEnd);
        QPainterPath wings;
        wings.setFillRule(Qt::WindingFill);
        wings.moveTo(last);
        wings.lineTo(last + head * QPointF(std::cos(theta + kWing), std::sin(theta + kWing)));
        wings.lineTo(last + head * QPointF(std::cos(theta - kWing), std::sin(theta - kWing)));
        wings.closeSubpath();
        painter.fillPath(wings, fill);
        break;
    }
    case AnnotationTool::rect: {
        const QPointF a = points.front(), b = points.back();
        // Orders the corners so that a drag up or left still gives a positive size: from (50, 40)
        // to (20, 10) the box starts at (20, 10) and measures 30 x 30.
        const QRectF box(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                         QSizeF(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        break;
    }
    }
    painter.restore();
}

}  // namespace pelmar
