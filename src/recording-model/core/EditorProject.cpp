#include "recording-model/core/EditorProject.h"

#include "recording-model/core/Exact.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

double usableDuration(double duration) { return std::isfinite(duration) && duration > 0 ? duration : 0; }
double usableSpeed(double speed) { return std::isfinite(speed) && speed > 0 ? speed : 1; }

constexpr double kEaseIn = 0.7;   // seconds a zoom takes to ease in
constexpr double kEaseOut = 0.6;  // and to ease out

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
        const double end = std::min(std::max(segment.end, 0.0), d);
        if (start < end) kept.append({segment.id, start, end, usableSpeed(segment.speed)});
    }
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
        if (raw >= segment.start && raw < segment.end) return (before + (raw - segment.start) / segment.speed) / exportSpeed;
        before += (segment.end - segment.start) / segment.speed;
    }
    // Elsewhere, the kept material before it.
    double total = 0;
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
    return 3 * (1 - s) * s * s + s * s * s;
}

QRectF EditorProject::zoomRect(double t, const QList<CursorSample>& cursor) const {
    const QRectF whole(0, 0, 1, 1);
    if (!autoZoomEnabled || zooms.isEmpty()) return whole;
    double bestProgress = 0, bestLevel = 1;
    QPointF bestFocus(0.5, 0.5);
    for (const ZoomSegment& zoom : zooms) {
        if (!zoom.isOn || !std::isfinite(zoom.level)) continue;
        double progress = 0;
        // NaN in t or a bound leaves the zoom at rest.
        if (t >= zoom.start && t <= zoom.end) {
            const double in = (t - zoom.start) / kEaseIn;
            const double out = (zoom.end - t) / kEaseOut;
            progress = zoomEasing(std::min({1.0, in, out}));
        }
        if (!(std::isfinite(progress) && progress > bestProgress)) continue;
        QPointF focus = zoom.focusPoint;
        if (zoom.followsCursor && !cursor.isEmpty()) {
            // The last sample not after t; before the first sample, the first.
            const auto after = std::upper_bound(cursor.begin(), cursor.end(), t,
                                                [](double time, const CursorSample& s) { return time < s.time; });
            focus = after == cursor.begin() ? cursor.front().position : std::prev(after)->position;
        }
        bestProgress = progress;
        bestLevel = zoom.level;
        bestFocus = focus;
    }
    if (!(bestProgress > 0)) return whole;
    const double side = 1 / (bestProgress * (std::max(1.0, bestLevel) - 1) + 1);
    const auto origin = [side](double focus) {
        if (!std::isfinite(focus)) focus = 0.5;
        return std::min(1 - side, std::max(0.0, focus - side / 2));
    };
    return QRectF(origin(bestFocus.x()), origin(bestFocus.y()), side, side);
}

}  // namespace pelmar
