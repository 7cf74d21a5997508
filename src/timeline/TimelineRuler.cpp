/*
 * Paints the time scale above the tracks and turns presses and drags on it into scrubs of the
 * model. It keeps no scroll or zoom state of its own: offset and scale are read from the viewport
 * on each paint and each scrub, so whoever changes the viewport has to have the ruler repainted.
 */
#include "timeline/TimelineRuler.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "timeline/core/Time.h"
#include "timeline/core/TimelineModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

constexpr double kRulerHeight = 22;
constexpr double kRulerMargin = 80;  // points of ticks made beyond each side of the visible window

}  // namespace

TimelineRuler::TimelineRuler(TimelineModel& model, TimelineViewport& viewport, QWidget* parent)
    : QWidget(parent), model_(model), viewport_(viewport) {
    setFixedHeight(int(kRulerHeight));
    setFocusPolicy(Qt::NoFocus);
}

void TimelineRuler::scrub(double x) {
    const double pps = viewport_.geometry().pixelsPerSecond;
    // The inverse of the tick position in paintEvent(): add the offset, take off the inset, divide
    // by the scale. With 50 points per second, a point 100 pt past time 0 gives 2 s.
    model_.scrub((x + viewport_.metrics().offset - TimelineViewport::leadingInset) / pps);
}

void TimelineRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    scrub(event->position().x());
}

void TimelineRuler::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no button of its own, so the held buttons are tested instead.
    if (event->buttons() & Qt::LeftButton) scrub(event->position().x());
}

void TimelineRuler::paintEvent(QPaintEvent*) {
    const TimelineGeometry g = viewport_.geometry();
    // Written as a negated comparison so that a NaN scale is turned away too, before anything is
    // divided by it.
    if (!(g.pixelsPerSecond > 0) || g.duration <= 0) return;
    const TimelineTicks ticks = TimelineTicks::layout(g.pixelsPerSecond);
    const double minor = ticks.step / ticks.subdivisions;
    const double offset = viewport_.metrics().offset;
    const double inset = TimelineViewport::leadingInset;
    // The margin matters most on the left: a label starts 4 pt right of its tick, so it can reach
    // into view while the tick itself is still outside.
    const TimeRange window{std::clamp((offset - kRulerMargin - inset) / g.pixelsPerSecond, 0.0, g.duration),
                           std::clamp((offset + width() + kRulerMargin - inset) / g.pixelsPerSecond, 0.0, g.duration)};
    const auto [first, last] = ticks.indices(window, g.duration);
    QPainter painter(this);
    painter.setFont(Typeface::sans(10, QFont::DemiBold));
    const bool tenths = ticks.step < 1;
    for (long long i = first; i < last; ++i) {
        // Each time comes from its index rather than from a running sum, so rounding errors do not
        // pile up along the ruler.
        const double t = double(i) * minor;
        const double x = std::round(inset + t * g.pixelsPerSecond - offset);
        // Every index that is a multiple of the subdivisions is a labelled tick. With a step of 5
        // s in 5 parts, index 10 is 10 s and gets a label, while index 11 is 11 s and gets only a
        // short line.
        if (i % ticks.subdivisions != 0) {
            painter.fillRect(QRectF(x, kRulerHeight - 6, 1, 6), Palette::hairline());
            continue;
        }
        painter.fillRect(QRectF(x, 0, 1, kRulerHeight), Palette::hairlineStrong());
        painter.setPen(Palette::muted());
        painter.drawText(QRectF(x + 4, 0, 80, kRulerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         tenths ? Time::clock(t) : Time::shortClock(t));
    }
}

}  // namespace pelmar
