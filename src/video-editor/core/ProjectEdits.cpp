/*
 * Splits a clip at a time and fits a new zoom between the existing ones, changing the given
 * project in place and leaving it untouched when there is no room.
 */
#include "video-editor/core/ProjectEdits.h"

#include "timeline/core/TimelineViewport.h"

#include <algorithm>
#include <cmath>

namespace pelmar::ProjectEdits {

std::optional<VideoSegment> segment(const EditorProject& project, double t) {
    for (const VideoSegment& s : project.segments)
        if (t - s.start > cutMargin && s.end - t > cutMargin) return s;
    return std::nullopt;
}

void cut(EditorProject& project, double t) {
    const std::optional<VideoSegment> found = segment(project, t);
    if (!found) return;
    const auto at = std::find_if(project.segments.begin(), project.segments.end(),
                                 [&](const VideoSegment& s) { return s.id == found->id; });
    // Copied before the left part is shortened, so it keeps the old end: a clip from 0 to 10 cut
    // at 4 becomes 0 to 4 and 4 to 10.
    VideoSegment right = *at;
    right.id = QUuid::createUuid();
    right.start = t;
    at->end = t;
    project.segments.insert(at - project.segments.begin() + 1, right);
}

std::optional<ZoomSegment> insertZoom(EditorProject& project, double t, QPointF focus, double limit) {
    QList<TimeSpan> spans;
    for (const ZoomSegment& zoom : project.zooms) spans.append({zoom.start, zoom.end});
    const std::optional<TimeRange> gap = TimelineRange::freeGap(t, spans, limit);
    if (!gap) return std::nullopt;
    const double end = std::min(gap->upper, t + newZoomLength);
    // With the next zoom 1.2 s away the new one lasts 1.2 s; at 0.3 s there is none. The negated
    // test refuses NaN too.
    if (!(end - t >= shortestNewZoom)) return std::nullopt;
    ZoomSegment zoom;
    zoom.start = t;
    zoom.end = end;
    zoom.level = newZoomLevel;
    zoom.focusPoint = focus;
    project.zooms.append(zoom);
    std::stable_sort(project.zooms.begin(), project.zooms.end(),
                     [](const ZoomSegment& a, const ZoomSegment& b) { return a.start < b.start; });
    return zoom;
}

}  // namespace pelmar::ProjectEdits
