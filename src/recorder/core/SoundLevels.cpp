/*
 * Turns blocks of 16-bit samples into meter levels through their mean square, and gives microphone
 * blocks steady times by counting samples from an anchor.
 */
#include "recorder/core/SoundLevels.h"

#include <algorithm>
#include <cmath>

namespace pelmar::SoundLevels {

namespace {
double meanSquare(const std::int16_t* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
    // `count` must not be zero here; both callers check it first.
    return sum / double(count) / (32768.0 * 32768.0);
}
}  // namespace

float level(const std::int16_t* samples, std::size_t count) {
    if (!samples || count < 1) return 0;
    const double rms = std::sqrt(meanSquare(samples, count));
    // The floor of 0.000001 keeps log10 off zero. An RMS of 0.1 is −20 dB, so (−20 + 60) / 60
    // gives about 0.67.
    return float(std::clamp((20 * std::log10(std::max(rms, 0.000001)) + 60) / 60, 0.0, 1.0));
}

double averagePower(const std::int16_t* samples, std::size_t count) {
    if (!samples || count < 1) return -160;
    const double power = meanSquare(samples, count);
    return power > 0 ? std::max(-160.0, 10 * std::log10(power)) : -160;
}

float meterLevel(double averagePowerDb) { return float(std::clamp((averagePowerDb + 50) / 50, 0.0, 1.0)); }

}  // namespace pelmar::SoundLevels

namespace pelmar {

MediaTime MicrophoneClock::stamp(MediaTime now, MediaTime latency, std::size_t frames) {
    const MediaTime measured = now - latency;
    // Worked out from the whole count, so that rounding does not pile up block by block: 24000
    // samples at 48000 Hz are 0.5 s.
    const MediaTime counted = MediaTime(samples_ * 1'000'000'000 / rate_);
    if (!anchor_ || std::chrono::abs(measured - (*anchor_ + counted)) > maxDrift) {
        anchor_ = measured;
        samples_ = 0;
    }
    const MediaTime at = *anchor_ + MediaTime(samples_ * 1'000'000'000 / rate_);
    samples_ += std::int64_t(frames);
    return at;
}

}  // namespace pelmar
