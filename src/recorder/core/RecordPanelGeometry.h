#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

// Where the recording's floating panels go. Frames are in screen space
// (origin at the primary screen's bottom-left corner, y up), so a frame's
// top() is its lower edge.
namespace pelmar::RecordPanelGeometry {

// A panel re-fitted to its content's new `size`: it keeps its horizontal
// centre and its lower edge, then is kept inside the area (of `areas`) it
// overlaps most. Without areas it is only resized.
QRectF fit(const QRectF& current, const QSizeF& size, const std::vector<QRectF>& areas);

// A panel of `size` with the middle of its lower edge on `anchor`, or on the
// middle of `visible`'s lower edge without one, kept inside `visible`.
QRectF place(const QSizeF& size, std::optional<QPointF> anchor, const QRectF& visible);

}  // namespace pelmar::RecordPanelGeometry
