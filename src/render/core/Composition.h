#pragma once

#include "render/core/Footage.h"
#include "render/core/FrameRecipe.h"
#include "render/core/HeldFrames.h"
#include "render/core/MediaTime.h"
#include "render/core/OutputTimeline.h"

#include <QList>
#include <QMap>
#include <memory>
#include <optional>

namespace pelmar {

// Track ids of the preview's video: the screen, and the camera when the
// bubble shows.
namespace TrackId {
inline constexpr int screen = 1;
inline constexpr int camera = 2;
}  // namespace TrackId

// The first frame of each video track, by track id; a track without a
// decodable frame has no entry.
using LeadingFrames = QMap<int, HeldFrames::Sample>;

// How one output piece is drawn. Every instruction of an item shares its
// recipe and its leading frames.
struct SegmentInstruction {
    SegmentInstruction(MediaTime start, MediaTime length, QList<int> requiredTracks,
                       std::shared_ptr<const FrameRecipe> recipe, double rawStart, double rawPerOutputSecond,
                       std::shared_ptr<const LeadingFrames> leading);

    MediaTime start;            // output time at which the piece begins
    MediaTime length;           // its output length
    QList<int> requiredTracks;  // [1] or [1, 2]
    std::shared_ptr<const FrameRecipe> recipe;
    double rawStart;            // recording time at which the piece starts
    double rawPerOutputSecond;  // the piece's speed factor
    std::shared_ptr<const LeadingFrames> leading;

    // The recording time shown at output second `t`.
    double raw(double t) const { return (t - start.seconds()) * rawPerOutputSecond + rawStart; }
};

// The preview's cut: which stretches of each file play where on the output
// axis, and the instructions that draw them. Immutable once made.
struct Composition {
    // A file range placed on the output axis and scaled to `length`.
    struct Insert {
        double rawStart = 0;
        double rawEnd = 0;
        MediaTime at{};
        MediaTime length{};

        bool operator==(const Insert&) const = default;
    };
    struct Track {
        int id = TrackId::screen;
        Footage footage;
        QList<Insert> inserts;  // in output order

        // Whether the track has a frame of its file at output time `t`: an
        // insert covers it and the file's picture has started there.
        bool covers(MediaTime t, double raw) const;
    };

    QList<Track> video;  // the screen track, then the camera track when there is one
    QList<SegmentInstruction> instructions;
    MediaTime duration{};

    // Each piece of `timeline` inserted from the screen (and the camera)
    // footage, up to the file's end: a file that ends inside a piece covers
    // the matching share of it and nothing after.
    static Composition make(const OutputTimeline& timeline, const Footage& screen, const std::optional<Footage>& camera,
                            std::shared_ptr<const FrameRecipe> recipe, std::shared_ptr<const LeadingFrames> leading);

    const Track* track(int id) const;
    // The instruction drawing output second `t`: the last one starting at or
    // before it (the first before 0); null without instructions.
    const SegmentInstruction* instruction(double t) const;
};

}  // namespace pelmar
