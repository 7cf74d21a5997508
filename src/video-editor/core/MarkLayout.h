#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace pelmar {

// Where the video sits in a view of the preview and which part of it shows:
// the mapping between view points and the recording's pixels (both y down).
struct MarkLayout {
    QRectF frame;   // the whole video in view points
    QRectF zoom;    // the part shown, in the unit square
    QSizeF source;  // the recording's pixels

    // View points per recording pixel, on both axes; 0 when the layout has no size.
    double scale() const;
    // Whether drawing and hit-testing make sense: a finite scale above 0.
    bool isUsable() const;
    QPointF toVideo(QPointF view) const;
    // Recording pixels to view points: the inverse of toVideo.
    QTransform transform() const;
};

}  // namespace pelmar
