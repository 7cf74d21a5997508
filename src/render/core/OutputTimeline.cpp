/*
 * Lays the kept segments end to end on the output axis and maps output times back to the
 * recording. The running position is counted in ticks, so each piece starts exactly where the one
 * before it ends, and raw relies on that when it walks the pieces.
 */
#include "render/core/OutputTimeline.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

double usableSpeed(double speed) { return std::isfinite(speed) && speed > 0 ? speed : 1; }

}  // namespace

std::expected<OutputTimeline, RenderError> OutputTimeline::make(const EditorProject& project, double rawDuration) {
    const double exportSpeed = usableSpeed(project.exportSettings.speed);
    OutputTimeline timeline;
    MediaTime position{};
    for (const VideoSegment& segment : project.keptSegments(rawDuration)) {
        const double rawStart = segment.start > 0 ? segment.start : 0;
        const double rawEnd = std::min(segment.end, rawDuration);
        const double factor = usableSpeed(segment.speed) * exportSpeed;
        // Two positive speeds can still multiply to 0 by underflow, which would make the division
        // below infinite.
        if (!(rawStart < rawEnd && factor > 0)) continue;
        std::optional<MediaTime> length = MediaTime::fromSeconds((rawEnd - rawStart) / factor);
        if (!length) continue;
        // Raw 2 to 8 at factor 3 gives 120000 ticks; a sliver that rounds to 0 still gets one.
        length->value = std::max<std::int64_t>(length->value, 1);
        const std::optional<MediaTime> next = position.plus(*length);
        if (!next) continue;
        timeline.pieces.append({rawStart, rawEnd, factor, position, *length});
        position = *next;
    }
    if (timeline.pieces.isEmpty()) return std::unexpected(RenderError::nothingToExport());
    // Every frame and sample of it would be made, written or held.
    if (position.seconds() > RenderError::maxOutputSeconds) return std::unexpected(RenderError::tooLong());
    timeline.duration = position;
    return timeline;
}

double OutputTimeline::raw(double t, qsizetype& piece) const {
    if (pieces.isEmpty()) return 0;
    const qsizetype last = pieces.size() - 1;
    piece = std::clamp<qsizetype>(piece, 0, last);
    // Added in ticks before dividing, so this equals the next piece's start exactly.
    const auto end = [](const Piece& p) { return double(p.start.value + p.length.value) / MediaTime::timescale; };
    while (piece < last && t >= end(pieces[piece])) ++piece;
    const Piece& p = pieces[piece];
    double offset = t - p.start.seconds();
    if (!(offset > 0)) offset = 0;  // NaN too
    // With rawStart 2 and factor 3, one second in gives 5. The cap matters where rounding
    // lengthened the piece.
    return std::min(p.rawStart + offset * p.factor, p.rawEnd);
}

}  // namespace pelmar
