#pragma once

#include "annotate/core/Mark.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <algorithm>

class QPainter;

// Paints annotation marks. The painter maps source-image pixels (origin
// top-left, y down) to its device: the editor canvas under zoom, the
// flattened export, or a video frame. Every function is reentrant and may
// run on any thread (text needs a QGuiApplication, no window).
namespace pelmar::MarkRenderer {

// The sizes that follow a mark's stroke width w; the video renderer draws
// with the same ones.
inline double arrowHeadLength(double w) { return std::max(11.0, 3.2 * w); }
inline double counterRadius(double w) { return std::max(13.0, 2.6 * w); }
inline double counterLabelSize(double w) { return 1.2 * counterRadius(w); }
inline double textSize(double w) { return std::max(16.0, 4.0 * w); }
// Each side of the head leans 32.4 degrees off the shaft.
inline constexpr double kArrowHeadAngle = 0.82 * 3.14159265358979323846;
// The shaft stops this fraction of the head length before the tip.
inline constexpr double kArrowShaftInset = 0.85;

// Where an arrow's shaft stops (under its head) and its head: the tip, then
// the ends of the two wings.
struct ArrowGeometry {
    QPointF shaftEnd;
    QPointF head[3];
};
ArrowGeometry arrowGeometry(const Mark& arrow);

// Draws `marks` in list order, later over earlier, with antialiasing. Blur
// marks read `source` (the unmarked screenshot), never what is drawn already.
void render(const QList<Mark>& marks, QPainter& painter, const QImage& source);

// The side of a pixellation block for an area: an eighth of its shorter
// side, never below 6; fractional sides are kept.
double pixelBlock(QSize area);

// The area of `source` covered by `rect` (grown to whole pixels and cut to
// the image), pixellated: blocks of `pixelBlock` side from the area's
// top-left, each the mean of the premultiplied pixels whose centres it
// covers. Null when that area is 2 pixels or less in either direction.
// `area` receives the pixels the patch belongs on.
QImage pixellated(const QImage& source, const QRectF& rect, QRect* area = nullptr);

// Draws `pixellated(source, rect)` over the painter where it belongs.
void pixellate(const QRectF& rect, const QImage& source, QPainter& painter);

}  // namespace pelmar::MarkRenderer
