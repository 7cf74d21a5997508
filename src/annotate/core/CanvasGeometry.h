#pragma once

#include "annotate/core/Backdrop.h"

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>
#include <optional>

namespace pelmar {

// Where the editor canvas shows its image, and the zoom and pan that move it.
// View points are the canvas widget's own coordinates (origin top-left, y
// down); image points are pixels of the full, uncropped source. The image,
// with its backdrop, is fitted into the view inset by 20 points, then scaled
// by `zoom` about the centre of that area and shifted by `pan`: it moves with
// drags and the wheel the way a scroll area's content does. A plain value.
struct CanvasGeometry {
    static constexpr double inset = 20;               // drawing area margin, every side
    static constexpr double maxPointsPerPixel = 16;   // the deepest zoom
    static constexpr double keepVisible = 80;         // points of image that panning leaves in view
    static constexpr double zoomedInAbove = 1.0001;   // panning needs more than this zoom
    static constexpr double zoomInFactor = 1.25;      // "=" and "+"
    static constexpr double zoomOutFactor = 0.8;      // "-"
    static constexpr double pixelZoomRate = 0.01;     // per pixel of a precise scroll
    static constexpr double notchZoomRate = 0.08;     // per wheel notch
    static constexpr double panPerLine = 10;          // points per scrolled wheel line

    QSizeF bounds;      // the view's size
    QSize imageSize;    // pixel size of the shown (cropped) image
    QRectF crop;        // the crop in force, in image points
    Backdrop backdrop;  // also decides where the image sits
    double zoom = 1;    // 1 = fitted; never below 1 nor above maxZoom()
    QPointF pan;        // offset of the zoomed area's centre from the unzoomed one's

    bool isZoomedIn() const { return zoom > zoomedInAbove; }

    // The view inset by 20 on every side.
    QRectF drawingArea() const;
    // The drawing area scaled by `zoom` about its centre, moved by `pan`: the
    // backdrop and image are fitted into it.
    QRectF fitRect() const;
    // Where the shown image is drawn, in view points.
    QRectF imageRect() const;
    // View point to image point; (0, 0) while the image has no extent.
    QPointF toImage(QPointF view) const;
    // Image points to view points for an image drawn at `imageRect`:
    // translate(ir.topLeft) · scale(s) · translate(−crop.topLeft).
    static QTransform imageTransform(const QRectF& imageRect, QSize imageSize, const QRectF& crop);

    // The zoom at which one image pixel spans 16 view points (at least 1).
    double maxZoom() const;

    // Multiplies the zoom by `factor` within [1, maxZoom()], keeping the image
    // point under `anchor` (the view's centre when absent) in place, then
    // keeps the image in view. False when the change is below 1e-4 (relative)
    // and nothing moved.
    bool zoomBy(double factor, std::optional<QPointF> anchor = std::nullopt);
    // Moves the image by `delta` view points, then keeps it in view.
    void panBy(QPointF delta);
    // Zoom 1, pan (0, 0): the image fitted and centred again.
    void reset();
    // Shifts the pan so that at least 80 points of the image stay inside the
    // view along each axis.
    void clampPan();
};

}  // namespace pelmar
