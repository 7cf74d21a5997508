#pragma once

#include "recorder/core/PauseTimeline.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pelmar::SoundLevels {

// The level of a block of signed 16-bit samples for the recording bar: its
// RMS in dB full scale mapped so that −60 dB and below is 0 and full scale
// is 1. Fewer than one sample: 0.
float level(const std::int16_t* samples, std::size_t count);

// The block's average power in dB full scale; −160 for silence or nothing.
double averagePower(const std::int16_t* samples, std::size_t count);
// The set-up meter's level of an average power: −50 dB and below is 0,
// 0 dB is 1, each 10 dB a fifth.
float meterLevel(double averagePowerDb);

}  // namespace pelmar::SoundLevels

namespace pelmar {

// Times of a microphone's blocks on the host clock: counted from the samples
// delivered, anchored at the first block (its read time less the server's
// latency) and anchored again when that reading drifts more than 20 ms from
// the count.
class MicrophoneClock {
public:
    static constexpr MediaTime maxDrift = std::chrono::milliseconds(20);

    explicit MicrophoneClock(int rate) : rate_(rate) {}

    // The time of a block of `frames` read at `now`, its first sample taken
    // `latency` before.
    MediaTime stamp(MediaTime now, MediaTime latency, std::size_t frames);

private:
    int rate_;
    std::optional<MediaTime> anchor_;
    std::int64_t samples_ = 0;  // since the anchor
};

}  // namespace pelmar
