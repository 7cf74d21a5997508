/*
 * Lays the pieces of an output timeline out as tracks of file ranges, with one drawing instruction
 * for each piece. Composition::make places every footage against the same timeline, so inserts and
 * instructions share output times. The lookups binary-search those lists, which works because they
 * keep the order of the timeline's pieces.
 */
#include "render/core/Composition.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

SegmentInstruction::SegmentInstruction(MediaTime start, MediaTime length, QList<int> requiredTracks,
                                       std::shared_ptr<const FrameRecipe> recipe, double rawStart,
                                       double rawPerOutputSecond, std::shared_ptr<const LeadingFrames> leading)
    : start(start), length(length), requiredTracks(std::move(requiredTracks)), recipe(std::move(recipe)),
      rawStart(rawStart), rawPerOutputSecond(rawPerOutputSecond), leading(std::move(leading)) {}

namespace {

// The pieces of `timeline` that `footage` has pictures for.
Composition::Track place(int id, const Footage& footage, const OutputTimeline& timeline) {
    Composition::Track track{id, footage, {}};
    for (const OutputTimeline::Piece& piece : timeline.pieces) {
        const double end = std::min(piece.rawEnd, footage.duration);
        // Skips a piece that begins at or after the file's end; written negated, it also skips one
        // whose start is NaN.
        if (!(piece.rawStart < end)) continue;
        MediaTime length = piece.length;
        if (end != piece.rawEnd) {
            // A piece from raw 10 to 14 in a file ending at 13 has a share of 0.75, so 60000 ticks
            // become 45000. An uncut piece keeps its exact length, without rounding.
            const double share = (end - piece.rawStart) / (piece.rawEnd - piece.rawStart);
            length.value = std::max<std::int64_t>(0, std::llround(double(piece.length.value) * share));
        }
        if (length.value > 0) track.inserts.append({piece.rawStart, end, piece.start, length});
    }
    return track;
}

}  // namespace

bool Composition::Track::covers(MediaTime t, double raw) const {
    // Half a millisecond of tolerance: with a first sample at 0.033, raw 0.0328 still counts as
    // started.
    if (raw < footage.firstSample - 0.0005) return false;
    const auto after = std::upper_bound(inserts.cbegin(), inserts.cend(), t,
                                        [](MediaTime t, const Insert& insert) { return t < insert.at; });
    // The end is exclusive: an insert at 0 of 60000 ticks covers 59999 but not 60000, where the
    // next one may begin.
    return after != inserts.cbegin() && t.value < std::prev(after)->at.value + std::prev(after)->length.value;
}

Composition Composition::make(const OutputTimeline& timeline, const Footage& screen,
                              const std::optional<Footage>& camera, std::shared_ptr<const FrameRecipe> recipe,
                              std::shared_ptr<const LeadingFrames> leading) {
    Composition composition;
    composition.duration = timeline.duration;
    composition.video.append(place(TrackId::screen, screen, timeline));
    if (camera) composition.video.append(place(TrackId::camera, *camera, timeline));
    const QList<int> required = camera ? QList<int>{TrackId::screen, TrackId::camera} : QList<int>{TrackId::screen};
    // Instructions span whole pieces even where a file ends early; Track::covers tells the two
    // cases apart.
    for (const OutputTimeline::Piece& piece : timeline.pieces)
        composition.instructions.append(
            SegmentInstruction(piece.start, piece.length, required, recipe, piece.rawStart, piece.factor, leading));
    return composition;
}

const Composition::Track* Composition::track(int id) const {
    for (const Track& track : video)
        if (track.id == id) return &track;
    return nullptr;
}

const SegmentInstruction* Composition::instruction(double t) const {
    if (instructions.isEmpty()) return nullptr;
    const MediaTime at = MediaTime::fromSeconds(t).value_or(MediaTime{0});
    const auto after = std::upper_bound(instructions.cbegin(), instructions.cend(), at,
                                        [](MediaTime t, const SegmentInstruction& i) { return t < i.start; });
    // The instruction's length is not checked, so a time past the end gets the last instruction.
    return after == instructions.cbegin() ? &instructions.front() : &*std::prev(after);
}

}  // namespace pelmar
