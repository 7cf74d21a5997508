#pragma once

#include "recording-model/core/EditorProject.h"
#include "render/core/MediaTime.h"
#include "render/core/RenderError.h"

#include <QList>
#include <expected>

namespace pelmar {

// The map between raw time (seconds of the recording) and output time (the
// edited movie, after cuts, segment speeds and the export speed): one piece
// per kept segment, in the project's order. Immutable once made.
struct OutputTimeline {
    struct Piece {
        double rawStart = 0;  // first raw time shown
        double rawEnd = 0;    // raw time at which the piece ends
        double factor = 1;    // raw seconds per output second: segment speed x export speed
        MediaTime start{};    // output time at which the piece begins
        MediaTime length{};   // output length, at least one tick

        bool operator==(const Piece&) const = default;
    };

    QList<Piece> pieces;  // never empty
    MediaTime duration{};  // the sum of the pieces' lengths

    bool operator==(const OutputTimeline&) const = default;

    // The timeline of `project` over a screen video of `rawDuration` seconds.
    // A segment or export speed that is not finite and above 0 counts as 1.
    // A piece whose length in ticks does not fit 64 bits (only an absurdly
    // small speed makes one) is left out like an empty one. Fails with
    // nothingToExport when no piece is left, and with tooLong when the
    // pieces last longer than RenderError::maxOutputSeconds.
    static std::expected<OutputTimeline, RenderError> make(const EditorProject& project, double rawDuration);

    // The raw time shown at output time `t` seconds. `piece` is the caller's
    // cursor: start it at 0 and keep it between calls; it only moves forward,
    // to the piece holding `t` (a time on a boundary belongs to the later
    // piece). Before a piece's start the answer is its rawStart; past the end
    // of the last piece, its rawEnd.
    double raw(double t, qsizetype& piece) const;
};

}  // namespace pelmar
