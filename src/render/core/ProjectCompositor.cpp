/*
 * Draws one output frame in two steps: request() looks up the instruction for an output time and
 * gathers source pictures, and compose() runs a recipe over them. Both turn output seconds into
 * file time through the instruction's raw(). Gaps are filled only in compose(), where pick()
 * substitutes a leading or remembered picture. That memory is shared by all requests on the
 * object, so what a gap shows depends on which frames were composed earlier.
 */
#include "render/core/ProjectCompositor.h"

namespace pelmar {

ProjectCompositor::ProjectCompositor(std::shared_ptr<const Composition> composition)
    : composition_(std::move(composition)) {}

QImage ProjectCompositor::pick(int track, const Request& request, double raw) const {
    if (const auto delivered = request.sources.constFind(track);
        delivered != request.sources.cend() && !delivered->isNull()) {
        const std::lock_guard guard(lock_);
        lastSeen_.insert(track, *delivered);
        return *delivered;
    }
    const LeadingFrames* leading = request.instruction->leading.get();
    // The default iterator is a placeholder: the null test below comes first, so it is never
    // compared.
    const auto first = leading ? leading->constFind(track) : LeadingFrames::const_iterator();
    if (!leading || first == leading->cend()) return {};
    // Before the track's first frame that frame shows; after it, the last one delivered.
    if (first->time > raw) return first->image;
    QImage held;
    {
        const std::lock_guard guard(lock_);
        held = lastSeen_.value(track);
    }
    // Nothing delivered yet, for instance after a seek straight into a gap: the first frame stands
    // in.
    return held.isNull() ? first->image : held;
}

std::expected<QImage, RenderError> ProjectCompositor::compose(const Request& request) const {
    if (!request.instruction) return std::unexpected(RenderError::missingFrame());
    const SegmentInstruction& instruction = *request.instruction;
    const double raw = instruction.raw(request.time);
    const QImage screen = pick(TrackId::screen, request, raw);
    if (screen.isNull()) return std::unexpected(RenderError::missingFrame());
    const QImage camera =
        instruction.requiredTracks.contains(TrackId::camera) ? pick(TrackId::camera, request, raw) : QImage();
    const FrameRecipe& recipe = request.recipe ? *request.recipe : *instruction.recipe;
    QImage frame = recipe.image(screen, camera, raw);
    if (frame.isNull()) return std::unexpected(RenderError::missingFrame());
    return frame;
}

std::expected<ProjectCompositor::Request, RenderError> ProjectCompositor::request(double t, const Sources& sources,
                                                                                 const FrameRecipe* recipe) const {
    Request request{t, composition_->instruction(t), {}, recipe};
    if (!request.instruction) return std::unexpected(RenderError::missingFrame());
    const double raw = request.instruction->raw(t);
    // A time that MediaTime cannot express is checked for coverage as 0.
    const MediaTime at = MediaTime::fromSeconds(t).value_or(MediaTime{0});
    for (const int id : request.instruction->requiredTracks) {
        const Composition::Track* track = composition_->track(id);
        // A track skipped here gets no entry in the sources, which sends compose() to the fallback
        // in pick(); a null picture ends the same way, while an error drops the whole frame.
        if (!track || !track->covers(at, raw)) continue;
        auto picture = sources(id, raw);
        if (!picture) return std::unexpected(picture.error());
        request.sources.insert(id, std::move(*picture));
    }
    return request;
}

std::expected<QImage, RenderError> ProjectCompositor::frame(double t, const Sources& sources,
                                                            const FrameRecipe* recipe) const {
    auto made = request(t, sources, recipe);
    if (!made) return std::unexpected(made.error());
    return compose(*made);
}

QImage ProjectCompositor::lastSeen(int track) const {
    const std::lock_guard guard(lock_);
    return lastSeen_.value(track);
}

}  // namespace pelmar
