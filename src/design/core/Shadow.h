#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

// Soft shadows and glows: the blurred silhouette of a shape in one colour.
// A blur radius is the shadow's reach, as the interface's metrics give it;
// it is drawn as a Gaussian of sigma radius / 2 (three box passes).
namespace pelmar::Shadow {

// Blurs premultiplied ARGB32 pixels in place; `sigma` in pixels.
void blur(QImage& image, qreal sigma);

// Draws the shadow of `shape` moved by `offset`. Uncached: for one-off shapes.
void paint(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius,
           QPointF offset = {});

// The same for a rounded rectangle (a capsule when `cornerRadius` is half
// its height, a circle when the rectangle is square too). Pictures are kept
// per size, corner, colour, radius and scale, so a control that glows on
// every frame of an animation blurs only once.
void paintRoundedRect(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color,
                      qreal radius, QPointF offset = {});

// How far a shadow of `radius` reaches past its shape.
inline qreal reach(qreal radius) { return 2 * radius; }

}  // namespace pelmar::Shadow
