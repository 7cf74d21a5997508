#pragma once

#include "shelf/core/ShelfGeometry.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The shelf window's frame for what its view shows, and the hover test of
// the pointer. Screen space: points, origin at the primary screen's
// bottom-left corner, y up; the panel converts once to Qt's coordinates.
namespace pelmar::ShelfFrame {

inline constexpr QSizeF openSize{560, 236};
inline constexpr qreal hoverMargin = 40;  // around the open card

// What the frame depends on.
struct Inputs {
    bool latched = false;     // the view's drag latch
    bool generous = false;    // a left-button drag anywhere
    bool active = false;      // an acceptable drag over the view
    bool buttonsDown = false; // any pointer button held
    bool expanded = false;    // the card is open
    ShelfGeometry::Idle::Kind idle = ShelfGeometry::Idle::Kind::notch;
    QSizeF resting = ShelfGeometry::defaultResting;
};

// Rules 1-3: open during drags, presses and while open; the resting size
// with nothing beside the notch; else the 340-point strip.
QSizeF wantedSize(const Inputs& in);
// The same without the drag and button conditions.
QSizeF settledSize(const Inputs& in);

// The smallest rectangle on whole points holding `r`.
QRectF integral(const QRectF& r);
// `size` centred on `midX` (the half point left over goes left), its top
// edge on `top`, on whole points.
QRectF placed(QSizeF size, qreal midX, qreal top);

// What a sync sets: the union with the current frame while a drag or press
// lasts, else the wanted frame; nothing when that would shrink or keep it.
std::optional<QRectF> grown(const QRectF& current, const QRectF& wanted, bool keepUnion);

// The pointer (in the view's y-down coordinates) is over the shelf: within
// the shape's bounds grown by 40 points when open, inside it when closed.
bool hovering(QPointF pointer, const QPainterPath& shape, bool expanded);

// "--selftest": the window sizes of a fixed screen and their unions; prints
// "shelf frame ok: 4 sizes, a drag never shrinks the window" and returns it.
QString selfTest();

}  // namespace pelmar::ShelfFrame
