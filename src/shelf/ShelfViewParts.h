#pragma once

// The shelf view's pictures of its content during motion and its shadow
// patches, shared by the files that make up ShelfView.
#include "shelf/ShelfView.h"

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <memory>
#include <vector>

namespace pelmar {

// While the shape springs or a content view fades, the shelf draws the view
// from a picture taken when the motion starts: one picture with an opacity
// per frame instead of the whole view, its text and thumbnails drawn again.
// At rest the view draws itself.
struct ShelfView::Fade {
    QWidget* view;
    std::unique_ptr<QVariantAnimation> animation;
    qreal opacity = 0;
    QImage picture;
    // The picture laid over black, for where the shape lies wholly under it:
    // copied there, or mixed once with the black, instead of blended.
    QImage overBlack;
    // The picture's parts that hold something: most of a view is empty.
    std::vector<QRect> inked;

    void rest(qreal value);
    void take(qreal ratio);
    void begin(qreal from, qreal ratio);
};

// The shadow of an outline with the given radii at a device pixel ratio, of
// a shape with a straight run along each edge: stretched to each frame of a
// spring instead of blurred again (a soft shadow beside a straight edge is
// the same all along it).
struct ShelfView::ShadowPatch {
    ShelfGeometry::Radii radii;
    qreal ratio = 1;
    QImage image;    // at the open shadow's opacity, in device pixels
    QSize shape;     // the shape's size in device pixels
    QPoint start;    // where the straight runs start in the shape
    QSize run;       // their lengths
    QMargins blank;  // the picture's wholly transparent margins
};

}  // namespace pelmar
