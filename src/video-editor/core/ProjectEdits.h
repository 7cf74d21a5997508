#pragma once

#include "recording-model/core/EditorProject.h"

#include <QPointF>
#include <optional>

// Edits of a project's clips and zooms that the editor makes (they need the
// timeline's free-gap arithmetic, which the recording model does not know).
namespace pelmar::ProjectEdits {

// A cut needs more than this inside a segment on both sides.
inline constexpr double cutMargin = 0.05;
inline constexpr double newZoomLength = 2.0;
inline constexpr double shortestNewZoom = 0.5;
inline constexpr double newZoomLevel = 2.0;

// The first segment (list order) with `t` more than the margin inside it.
std::optional<VideoSegment> segment(const EditorProject& project, double strictlyAround);
// Splits that segment at `t`: the left keeps its id, the right is new; nothing without one.
void cut(EditorProject& project, double t);
// A 2 s zoom (shorter up to the next zoom) at `t` centred on `focus`, the
// zooms then sorted by start; none inside a zoom or with less than 0.5 s of room.
std::optional<ZoomSegment> insertZoom(EditorProject& project, double t, QPointF focus, double limit);

}  // namespace pelmar::ProjectEdits
