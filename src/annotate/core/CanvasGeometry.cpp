/*
 * Computes where the canvas shows its image and converts between view and image points. The
 * rectangles build on one another: drawingArea, then fitRect with zoom and pan, then imageRect
 * through the backdrop. Nothing is cached, so a changed field takes effect at the next call.
 * zoomBy and panBy end in clampPan to keep the image in reach.
 */
#include "annotate/core/CanvasGeometry.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

QRectF CanvasGeometry::drawingArea() const {
    return QRectF(QPointF(), bounds).adjusted(inset, inset, -inset, -inset);
}

QRectF CanvasGeometry::fitRect() const {
    const QRectF area = drawingArea();
    QRectF fit(QPointF(), area.size() * zoom);
    fit.moveCenter(area.center() + pan);
    return fit;
}

QRectF CanvasGeometry::imageRect() const { return backdrop.imageRect(imageSize, fitRect()); }

QPointF CanvasGeometry::toImage(QPointF view) const {
    const QRectF r = imageRect();
    if (!(r.width() > 0)) return {};
    const double k = imageSize.width() / r.width();
    return QPointF(crop.left() + k * (view.x() - r.left()), crop.top() + k * (view.y() - r.top()));
}

QTransform CanvasGeometry::imageTransform(const QRectF& imageRect, QSize imageSize, const QRectF& crop) {
    const double s = imageSize.width() > 0 ? imageRect.width() / imageSize.width() : 1;
    QTransform t;
    t.translate(imageRect.left(), imageRect.top());
    t.scale(s, s);
    t.translate(-crop.left(), -crop.top());
    return t;
}

double CanvasGeometry::maxZoom() const {
    CanvasGeometry fitted = *this;
    fitted.zoom = 1;
    fitted.pan = {};
    const double width = fitted.imageRect().width();
    // View points per image pixel when fitted: 1600 pixels shown 800 points wide give 0.5, hence a
    // limit of 16 / 0.5 = 32.
    const double e = imageSize.width() > 1 ? width / imageSize.width() : width;
    if (e <= 0.001) return 16000;
    return std::max(1.0, maxPointsPerPixel / e);
}

bool CanvasGeometry::zoomBy(double factor, std::optional<QPointF> anchor) {
    const double next = std::min(maxZoom(), std::max(1.0, factor * zoom));
    if (!(std::abs(next / zoom - 1) > 1e-4)) return false;
    const double ratio = next / zoom;
    const QPointF c = drawingArea().center();
    const QPointF a = anchor.value_or(QRectF(QPointF(), bounds).center());
    zoom = next;
    // The anchor's distance from the zoomed centre grows by ratio. With c 400, anchor 500, no pan
    // and ratio 2 the pan becomes 500 - 200 - 400 = -100: the centre lands at 300 and the point,
    // now 200 away, stays at 500.
    pan = next <= zoomedInAbove ? QPointF() : a - ratio * (a - (pan + c)) - c;
    clampPan();
    return true;
}

void CanvasGeometry::panBy(QPointF delta) {
    pan += delta;
    clampPan();
}

void CanvasGeometry::reset() {
    zoom = 1;
    pan = {};
}

// Measures the image itself, without the backdrop's margin, so a visible margin alone does not
// count.
void CanvasGeometry::clampPan() {
    const QRectF r = imageRect();
    if (r.isEmpty()) return;
    const double w = bounds.width(), h = bounds.height();
    if (r.right() < keepVisible)
        pan.rx() += keepVisible - r.right();
    else if (r.left() > w - keepVisible)
        pan.rx() += (w - keepVisible) - r.left();
    if (r.bottom() < keepVisible)
        pan.ry() += keepVisible - r.bottom();
    else if (r.top() > h - keepVisible)
        pan.ry() += (h - keepVisible) - r.top();
}

}  // namespace pelmar
