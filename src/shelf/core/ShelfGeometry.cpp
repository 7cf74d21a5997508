/*
 * Turns the shelf's size, resting rectangle and state into an outline, content rectangles and
 * visibility flags. The card, strip and resting rectangles all touch the top of the bounds, and
 * currentPath picks one of them and hands it to outline with matching radii. Because outline
 * builds each look in the same order, interpolated can blend two of them point by point and
 * radiiOf can read the radii back by element index. The functions keep no state between calls.
 */
#include "shelf/core/ShelfGeometry.h"

#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelmar::ShelfGeometry {

namespace {

QPointF onCircle(QPointF centre, qreal radius, qreal degrees) {
    const qreal a = degrees * std::numbers::pi / 180;
    return centre + radius * QPointF(std::cos(a), std::sin(a));
}

// A quarter circle as one cubic (angles y-up, counter-clockwise positive);
// the path's current point is its start. A zero radius gives a cubic
// standing still, so every outline keeps the same elements.
void quarterArc(QPainterPath& path, QPointF centre, qreal radius, qreal fromDegrees, qreal toDegrees) {
    const qreal sweep = (toDegrees - fromDegrees) * std::numbers::pi / 180;
    // The handle length carries the sign of the sweep: from 90 to 0 degrees it is negative, which
    // turns both tangents round, so the same formula serves clockwise shoulders and
    // counter-clockwise corners.
    const qreal k = 4.0 / 3.0 * std::tan(sweep / 4) * radius;
    const qreal a0 = fromDegrees * std::numbers::pi / 180, a1 = toDegrees * std::numbers::pi / 180;
    const QPointF start = onCircle(centre, radius, fromDegrees), end = onCircle(centre, radius, toDegrees);
    QPointF c1 = start + k * QPointF(-std::sin(a0), std::cos(a0));
    const QPointF c2 = end - k * QPointF(-std::sin(a1), std::cos(a1));
    // QPainterPath drops a cubic whose points all equal the current one;
    // a control point a millionth of a point below keeps it.
    if (radius == 0) c1 += QPointF(0, -1e-6);
    path.cubicTo(c1, c2, end);
}

QRectF centredAtTop(QSizeF bounds, QSizeF size) {
    // With y up, the lower edge sits at the bounds' height less the size's height: 185 x 33 in 560
    // x 236 lands at x 187.5, y 203.
    return {(bounds.width() - size.width()) / 2, bounds.height() - size.height(), size.width(), size.height()};
}

}  // namespace

QPainterPath outline(const QRectF& rect, qreal bottom, qreal shoulder) {
    const qreal s = std::min(rect.width() / 4, shoulder);
    // The shoulders are limited first, as the corners share the width they leave. A rectangle 40
    // wide and 212 high with radii 32 and 16 gets shoulders of 10 and then corners of (40 - 20) /
    // 2 = 10.
    const qreal r = std::min(rect.height() / 2, std::min((rect.width() - 2 * s) / 2, bottom));
    const qreal minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();
    QPainterPath path;
    path.moveTo(minX, maxY);
    quarterArc(path, {minX, maxY - s}, s, 90, 0);  // clockwise, into the left shoulder
    path.lineTo(minX + s, minY + r);
    quarterArc(path, {minX + s + r, minY + r}, r, 180, 270);
    path.lineTo(maxX - s - r, minY);
    quarterArc(path, {maxX - s - r, minY + r}, r, 270, 360);
    path.lineTo(maxX - s, maxY - s);
    quarterArc(path, {maxX, maxY - s}, s, 180, 90);  // clockwise, out of the right shoulder
    path.closeSubpath();
    return path;
}

Radii radiiOf(const QPainterPath& outline) {
    // Element 7 is the highest index read below; each cubic takes up three elements.
    if (outline.elementCount() < 8) return {};
    // The left shoulder's arc ends s across from the start, the left bottom
    // arc r across from the straight edge before it.
    const auto dx = [&](int a, int b) { return std::abs(outline.elementAt(b).x - outline.elementAt(a).x); };
    return {dx(4, 7), dx(0, 3)};
}

QPainterPath flipped(const QPainterPath& path, qreal height) {
    return QTransform(1, 0, 0, -1, 0, height).map(path);
}

QRectF flipped(const QRectF& rect, qreal height) {
    // The y-up top edge becomes the smaller y: y 203 with height 33 in a view 236 high gives 0.
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

QPainterPath interpolated(const QPainterPath& from, const QPainterPath& to, qreal progress) {
    if (from.elementCount() != to.elementCount()) return to;
    QPainterPath path = to;
    for (int i = 0; i < to.elementCount(); ++i) {
        const QPainterPath::Element a = from.elementAt(i), b = to.elementAt(i);
        if (a.type != b.type) return to;
        // Only coordinates change; the element types stay those of the copied target. Halfway from
        // radii 9 and 0 to 32 and 16, the x distances radiiOf measures give 20.5 and 8.
        path.setElementPositionAt(i, a.x + (b.x - a.x) * progress, a.y + (b.y - a.y) * progress);
    }
    return path;
}

QRectF restingRect(QSizeF bounds, std::optional<QSizeF> notch) {
    return centredAtTop(bounds, notch.value_or(defaultResting));
}

QSizeF openSize(Mode mode, Tab tab, bool hasTrack) {
    if (mode == Mode::destinations) return {520, 184};
    if (tab == Tab::files) return {500, 212};
    return hasTrack ? QSizeF(540, 158) : QSizeF(420, 124);
}

QRectF openRect(QSizeF bounds, Mode mode, Tab tab, bool hasTrack) {
    return centredAtTop(bounds, openSize(mode, tab, hasTrack));
}

QRectF stripRect(QSizeF bounds, const QRectF& resting) {
    return {(bounds.width() - stripWidth) / 2, bounds.height() - resting.height(), stripWidth, resting.height()};
}

QPainterPath currentPath(QSizeF bounds, const QRectF& resting, const State& state) {
    if (state.open)
        return outline(openRect(bounds, state.mode, state.tab, state.hasTrack), openBottom, openShoulder);
    // A zero shoulder still yields its cubics, so this look can morph into the others.
    if (state.idle.kind == Idle::Kind::notch) return outline(resting, closedBottom, 0);
    return outline(stripRect(bounds, resting), closedBottom, stripShoulder);
}

Layout layoutContents(QSizeF bounds, const QRectF& resting, const State& state) {
    // Worked out even while closed, so the header and panels already have their open places.
    const QRectF o = openRect(bounds, state.mode, state.tab, state.hasTrack);
    Layout layout;
    layout.compact = state.idle.kind == Idle::Kind::notch ? resting : stripRect(bounds, resting);
    layout.notchWidth = resting.width();
    // In y-up terms bottom() is the card's upper edge. The 88 taken off the panel height is 34 +
    // 38 for the header and 16 below, so the panel ends where the header begins: for a 212-high
    // card it is 124 high.
    layout.header = QRectF(o.left() + 32, o.bottom() - 34 - 38, o.width() - 64, 38);
    layout.files = QRectF(o.left() + 32, o.top() + 16, o.width() - 64, o.height() - 88);
    layout.music = layout.files;
    layout.destinations = QRectF((bounds.width() - 520) / 2, bounds.height() - 184, 520, 184);
    return layout;
}

Visibility visibility(const State& state) {
    Visibility v;
    if (!state.open) {
        // Closed, the mode and tab have no say.
        v.compact = state.idle.kind != Idle::Kind::notch;
        return v;
    }
    if (state.mode == Mode::destinations) {
        v.destinations = true;
        return v;
    }
    v.header = true;
    v.files = state.tab == Tab::files;
    v.music = state.tab == Tab::music;
    // The live flags are set only here, so they stay false while closed or showing destinations.
    v.filesLive = v.files;
    v.musicLive = v.music;
    return v;
}

}  // namespace pelmar::ShelfGeometry
