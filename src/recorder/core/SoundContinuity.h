#pragma once

#include "recorder/core/PauseTimeline.h"

#include <cstdint>

namespace pelmar {

// Keeps a sound track one continuous stream of samples from 0, whatever the
// times its blocks come with. A block that starts before the end of what
// was written (the first block after a pause overlaps the one kept whole at
// the pause's start) loses its overlapping start; one that starts more than
// a block's length after it (a gap, or the track's late first block) is
// preceded by silence; a smaller gap is closed up. Header only: the
// recorder's media module uses it.
class SoundContinuity {
public:
    explicit SoundContinuity(int rate) : rate_(rate) {}

    struct Placement {
        std::int64_t silence = 0;  // frames of silence to write first
        std::int64_t skip = 0;     // frames to leave out at the block's start
    };

    // A block of `frames` placed at output time `at`; the written count
    // advances by silence + frames − skip.
    Placement place(MediaTime at, std::int64_t frames) {
        const std::int64_t start = std::int64_t((at.count() * std::int64_t(rate_) + 500'000'000) / 1'000'000'000);
        Placement p;
        if (start < written_) {
            p.skip = std::min(frames, written_ - start);
        } else if (start - written_ > frames) {
            p.silence = start - written_;
        }
        written_ += p.silence + frames - p.skip;
        return p;
    }

    // Frames written so far.
    std::int64_t written() const { return written_; }
    // The frames of silence that take the track to `end`; none when it is there already.
    std::int64_t padTo(MediaTime end) const {
        const std::int64_t target = std::int64_t((end.count() * std::int64_t(rate_)) / 1'000'000'000);
        return target > written_ ? target - written_ : 0;
    }
    void advance(std::int64_t frames) { written_ += frames; }

private:
    int rate_;
    std::int64_t written_ = 0;
};

}  // namespace pelmar
