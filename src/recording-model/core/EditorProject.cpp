/*
 * Maps between the time axis of a recording and that of its edited movie, and holds the curve that
 * eases zooms. Every time calculation starts from keptSegments, which turns the stored list into
 * stretches with finite bounds, positive speeds and at least one entry, so the others can divide
 * and loop without checks of their own. Segment speed is applied per stretch and export speed once
 * over the whole.
 */
#include "recording-model/core/EditorProject.h"

#include "recording-model/core/Exact.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

double usableDuration(double duration) { return std::isfinite(duration) && duration > 0 ? duration : 0; }
double usableSpeed(double speed) { return std::isfinite(speed) && speed > 0 ? speed : 1; }

}  // namespace

const QUuid EditorProject::wholeRecordingID(QStringLiteral("{9F1C2D3E-4B5A-4C6D-8E7F-A0B1C2D3E4F5}"));

bool EditorProject::operator==(const EditorProject& o) const {
    return segments == o.segments && background == o.background && autoZoomEnabled == o.autoZoomEnabled &&
           zooms == o.zooms && camera == o.camera && audio == o.audio && cursor == o.cursor && marks == o.marks &&
           exportSettings == o.exportSettings;
}

QList<VideoSegment> EditorProject::keptSegments(double duration) const {
    const double d = usableDuration(duration);
    QList<VideoSegment> kept;
    for (const VideoSegment& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) continue;
        const double start = std::min(std::max(segment.start, 0.0), d);
        // With a duration of 10, a segment from -2 to 5 becomes 0 to 5, while one from 12 to 15
        // collapses to 10 to 10 and is dropped by the strict comparison below, as is one whose end
        // lies before its start.
        const double end = std::min(std::max(segment.end, 0.0), d);
        if (start < end) kept.append({segment.id, start, end, usableSpeed(segment.speed)});
    }
    // With a duration of 0 this segment is itself empty, and the output duration comes out as 0.
    if (kept.isEmpty()) kept.append({wholeRecordingID, 0, d, 1});
    return kept;
}

double EditorProject::outputDuration(double rawDuration) const {
    double total = 0;
    for (const VideoSegment& segment : keptSegments(rawDuration))
        total += (segment.end - segment.start) / segment.speed;
    return total / usableSpeed(exportSettings.speed);
}

std::optional<double> EditorProject::sourceTime(double outputTime, double rawDuration) const {
    if (std::isnan(outputTime) || outputTime < 0) return std::nullopt;
    // Undoes the export speed first, so that t counts seconds of the segments played one after
    // another. Take 0 to 4 at speed 2, then 10 to 13 at speed 1, exported at 1: output 3 uses up
    // the first segment's 2 seconds, and the remaining 1 lands on raw 11.
    double t = outputTime * usableSpeed(exportSettings.speed);
    for (const VideoSegment& segment : keptSegments(rawDuration)) {
        const double length = (segment.end - segment.start) / segment.speed;
        if (t <= length) return segment.start + t * segment.speed;
        t -= length;
    }
    return std::nullopt;
}

double EditorProject::outputTime(double raw, double rawDuration) const {
    const QList<VideoSegment> kept = keptSegments(rawDuration);
    const double exportSpeed = usableSpeed(exportSettings.speed);
    // A time that plays is placed where it plays, segments in list order, so
    // that this inverts sourceTime even for segments listed out of time order.
    double before = 0;
    for (const VideoSegment& segment : kept) {
        // The end is excluded, so a raw time where one segment stops and another starts belongs to
        // the one that starts.
        if (raw >= segment.start && raw < segment.end) return (before + (raw - segment.start) / segment.speed) / exportSpeed;
        before += (segment.end - segment.start) / segment.speed;
    }
    // Elsewhere, the kept material before it.
    double total = 0;
    // Order plays no part here. With 0 to 4 at speed 2 and 10 to 13 at speed 1, raw 7 lies in the
    // cut and gets the first segment's 2 seconds, which is where the second begins.
    for (const VideoSegment& segment : kept) {
        if (raw >= segment.end)
            total += (segment.end - segment.start) / segment.speed;
        else if (raw > segment.start)
            total += (raw - segment.start) / segment.speed;
    }
    return total / exportSpeed;
}

EditorProject EditorProject::playerProject() const {
    EditorProject player = *this;
    player.marks.removeIf([](const TimedMark& mark) { return mark.shape.kind != Mark::Kind::blur; });
    return player;
}

double zoomEasing(double x) {
    // The x coordinate of the curve at parameter s. It rises steadily from 0 to 1, which the
    // halving below relies on to close in on the s that belongs to x.
    const auto curveX = [](double s) {
        return 3 * (1 - s) * (1 - s) * s * 0.65 + 3 * (1 - s) * s * s * 0.35 + s * s * s;
    };
    double low = 0, high = 1;
    for (int i = 0; i < 32; ++i) {
        const double mid = (low + high) / 2;
        if (curveX(mid) < x)
            low = mid;
        else
            high = mid;
    }
    const double s = (low + high) / 2;
    // The y coordinate at that s. The first control point has y 0, so its term drops out, and the
    // second has y 1.
    return 3 * (1 - s) * s * s + s * s * s;
}

// EditorProject::zoomRect is in ZoomLookup.cpp, beside the lookup that answers it faster.

}  // namespace pelmar
