#pragma once

#include "render/core/Composition.h"

#include <QImage>
#include <QMap>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

namespace pelmar {

// Draws the preview's frames: the frame recipe over the screen (and camera)
// picture that the composition has at each output time. Where a track has
// no picture (before its first frame, after a shorter camera ends, past the
// end of a file) it holds the nearest one: the track's first frame until
// that has been reached, afterwards the last one delivered.
//
// Any number of threads may ask at once: the last delivered frames are the
// only state written, one map access at a time under the lock; composing
// runs outside it.
class ProjectCompositor {
public:
    // One frame to draw, as the player hands it over.
    struct Request {
        double time = 0;                                // output seconds
        const SegmentInstruction* instruction = nullptr;  // null: not one of ours
        QMap<int, QImage> sources;                      // the frames delivered, by track id
        const FrameRecipe* recipe = nullptr;            // the size asked for; null: the instruction's
    };

    // The picture of track `track` at file time `raw`; a null image when
    // the file gives none there.
    using Sources = std::function<std::expected<QImage, RenderError>(int track, double raw)>;

    explicit ProjectCompositor(std::shared_ptr<const Composition> composition);

    // Composes a request; missingFrame without an instruction of ours or a
    // screen picture to draw from.
    std::expected<QImage, RenderError> compose(const Request& request) const;

    // The request for output second `t`: its instruction and a picture from
    // `sources` for each track the composition covers there.
    std::expected<Request, RenderError> request(double t, const Sources& sources,
                                                const FrameRecipe* recipe = nullptr) const;
    // That request composed.
    std::expected<QImage, RenderError> frame(double t, const Sources& sources,
                                             const FrameRecipe* recipe = nullptr) const;

    // The last frame delivered for `track`; null when none was.
    QImage lastSeen(int track) const;

private:
    // The delivered frame (remembered), else the leading / last-seen rule.
    QImage pick(int track, const Request& request, double raw) const;

    std::shared_ptr<const Composition> composition_;
    mutable std::mutex lock_;
    mutable QMap<int, QImage> lastSeen_;
};

}  // namespace pelmar
