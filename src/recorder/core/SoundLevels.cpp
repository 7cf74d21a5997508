#include "recorder/core/SoundLevels.h"

#include <algorithm>
#include <cmath>

namespace pelmar::SoundLevels {

namespace {
double meanSquare(const std::int16_t* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
    return sum / double(count) / (32768.0 * 32768.0);
}
}  // namespace

float level(const std::int16_t* samples, std::size_t count) {
    if (!samples || count < 1) return 0;
    const double rms = std::sqrt(meanSquare(samples, count));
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
    const MediaTime counted = MediaTime(samples_ * 1'000'000'000 / rate_);
    if (!anchor_ || std::chrono::abs(measured - (*anchor_ + counted)) > maxDrift) {
        anchor_ = measured;
        samples_ = 0;
    }
    const MediaTime at = *anchor_ + MediaTime(samples_ * 1'000'000'000 / rate_);
    samples_ += std::int64_t(frames);
    return at;
}

void MuteSpans::set(bool muted, MediaTime at) {
    std::lock_guard lock(mutex_);
    // Only the last minute matters: blocks come seconds late at most.
    while (!changes_.empty() && at - changes_.front().first > std::chrono::seconds(60)) {
        before_ = changes_.front().second;
        changes_.erase(changes_.begin());
    }
    changes_.emplace_back(at, muted);
}

bool MuteSpans::muted() const {
    std::lock_guard lock(mutex_);
    return changes_.empty() ? before_ : changes_.back().second;
}

void MuteSpans::silence(std::int16_t* samples, std::size_t frames, MediaTime start, int rate) const {
    std::lock_guard lock(mutex_);
    const auto index = [&](MediaTime t) {
        const std::int64_t i = ((t - start).count() * std::int64_t(rate) + 500'000'000) / 1'000'000'000;  // the nearest sample
        return std::size_t(std::clamp<std::int64_t>(i, 0, std::int64_t(frames)));
    };
    bool muted = before_;
    std::size_t from = 0;
    for (const auto& [at, state] : changes_) {
        const std::size_t to = index(at);
        if (muted && to > from) std::fill(samples + from, samples + to, std::int16_t(0));
        from = std::max(from, to);
        muted = state;
    }
    if (muted && frames > from) std::fill(samples + from, samples + frames, std::int16_t(0));
}

}  // namespace pelmar
