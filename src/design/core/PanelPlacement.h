#pragma once

#include <QRectF>
#include <optional>
#include <vector>

// Keeping panels on a screen. Both rules only compare edges, overlaps and
// distances, so they hold in Qt's top-left space as in the bottom-left one.
namespace pelmar::PanelPlacement {

// `frame` moved the least distance that puts it inside `area`, shrunk to the
// area first when it is larger. No margin: pass an inset area for one.
QRectF clamp(const QRectF& frame, const QRectF& area);

// The area `frame` belongs to: the one it overlaps most; on equal overlap
// (none at all included) the one whose centre is nearest; on a full tie the
// first. Nothing only when `areas` is empty.
std::optional<QRectF> area(const QRectF& frame, const std::vector<QRectF>& areas);

// Where a pull-down menu of `size` opens for the control at `anchor`: below
// it, `gap` away, its left edge on the control's; above it when the room
// below is too short and the room above is longer (a control at the bottom
// of the screen); then moved sideways into `area`.
QRectF pullDown(const QSizeF& size, const QRectF& anchor, const QRectF& area, qreal gap);

}  // namespace pelmar::PanelPlacement
