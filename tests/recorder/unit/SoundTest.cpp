// Microphone levels, the meter's scale, the microphone's clock and the
// continuity of a sound track.
#include "recorder/RecorderFakes.h"
#include "recorder/MicMeter.h"
#include "recorder/core/SoundContinuity.h"
#include "recorder/core/SoundLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pelmar::test {
namespace {

// Checks sound from samples to track: synthetic waves give known levels, levels light meter
// capsules, sample counts give block times, and block times decide what silence or cutting keeps
// the track continuous. The clock and the continuity carry state from block to block, so their
// cases must be fed in order.
std::vector<std::int16_t> sine(double amplitude, std::size_t frames = 4800) {
    std::vector<std::int16_t> s(frames);
    // 4800 steps of 0.0576 rad come to 276.48 rad, almost exactly 44 whole turns, so the RMS is
    // the amplitude over √2 with hardly any error from a partial cycle.
    for (std::size_t i = 0; i < frames; ++i) s[i] = std::int16_t(std::lround(amplitude * 32767 * std::sin(i * 0.0576)));
    return s;
}

TEST(SoundLevels, RecordingLevel) {
    std::vector<std::int16_t> square(4800);
    // With every sample at magnitude 32767 the RMS is the peak itself, which must read just below
    // 1 and not reach it.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 32767 : -32767;
    const float full = SoundLevels::level(square.data(), square.size());
    EXPECT_LT(full, 1.0f);
    EXPECT_GT(full, 0.999f);
    const std::vector<std::int16_t> silence(4800, 0);
    EXPECT_EQ(SoundLevels::level(silence.data(), silence.size()), 0.0f);
    // A sine's RMS is its amplitude over √2: −30 dB full scale.
    const auto quiet = sine(std::pow(10.0, -30.0 / 20) * std::sqrt(2.0));
    EXPECT_NEAR(SoundLevels::level(quiet.data(), quiet.size()), 0.5f, 0.005f);
    EXPECT_EQ(SoundLevels::level(nullptr, 0), 0.0f);
}

TEST(SoundLevels, MeterLevel) {
    EXPECT_EQ(SoundLevels::meterLevel(-60), 0.0f);
    EXPECT_EQ(SoundLevels::meterLevel(-50), 0.0f);
    EXPECT_FLOAT_EQ(SoundLevels::meterLevel(-25), 0.5f);
    EXPECT_EQ(SoundLevels::meterLevel(0), 1.0f);
    EXPECT_EQ(SoundLevels::meterLevel(6), 1.0f);
    const std::vector<std::int16_t> silence(960, 0);
    // The logarithm of zero power is not finite, so silence gets a fixed floor of -160.
    EXPECT_EQ(SoundLevels::averagePower(silence.data(), silence.size()), -160);
    const auto half = sine(0.5);
    EXPECT_NEAR(SoundLevels::averagePower(half.data(), half.size()), -9.03, 0.05);  // (1/2)²/2
}

TEST(SoundLevels, MeterCapsules) {
    // Five capsules × 0.5 is 2.5, which lights a third; 0.2 is exactly one and must not spill into
    // a second. The flag set to false darkens the meter even at full level.
    EXPECT_EQ(MicMeter::litCapsules(0.5f, true), 3);
    EXPECT_EQ(MicMeter::litCapsules(0.2f, true), 1);
    EXPECT_EQ(MicMeter::litCapsules(0.0f, true), 0);
    EXPECT_EQ(MicMeter::litCapsules(1.0f, true), 5);
    EXPECT_EQ(MicMeter::litCapsules(1.0f, false), 0);
}

TEST(MicrophoneClock, CountsSamplesAndAnchorsAgainOnDrift) {
    MicrophoneClock clock(48000);
    const struct {
        double read, latency, stamped;
    } kClockCases[] = {
        {10, 0.03, 9.97},        // the first: read less latency
        {10.035, 0.045, 9.99},   // then by the count of samples
        {10.065, 0.04, 10.01},   // a reading 15 ms off: the count holds
        {10.13, 0.05, 10.08},    // 50 ms off: anchored again at the reading
        {10.15, 0.05, 10.10},
    };
    // Each block advances the count by 960 / 48000 = 20 ms. The third reading is 10.065 - 0.04 =
    // 10.025 against a count of 10.01, near enough to ignore; the fourth is 10.08 against 10.03,
    // so the reading wins and the last block counts on from it.
    for (const auto& c : kClockCases)
        EXPECT_NEAR(seconds(clock.stamp(at(c.read), at(c.latency), 960)), c.stamped, 1e-6) << c.read;
}

TEST(SoundContinuity, OneStreamFromZero) {
    const struct {
        const char* name;
        std::vector<std::pair<double, std::int64_t>> blocks;  // (output time, frames)
        std::vector<SoundContinuity::Placement> placed;
        std::int64_t written;
    } kContinuityCases[] = {
        {"in step", {{0, 960}, {0.02, 960}, {0.04, 960}}, {{0, 0}, {0, 0}, {0, 0}}, 2880},
        {"a late first block: silence before it", {{0.05, 960}}, {{2400, 0}}, 3360},
        {"jitter within a block: closed up", {{0, 960}, {0.025, 960}}, {{0, 0}, {0, 0}}, 1920},
        {"an overlap (the block after a pause): cut", {{0, 960}, {0.01, 960}}, {{0, 0}, {0, 480}}, 1440},
        {"a block wholly overlapped: dropped", {{0, 960}, {0.02, 960}, {0.0, 960}}, {{0, 0}, {0, 0}, {0, 960}}, 1920},
        {"a gap of more than a block: silence", {{0, 960}, {0.1, 960}}, {{0, 0}, {3840, 0}}, 5760},
    };
    for (const auto& c : kContinuityCases) {
        SoundContinuity continuity(48000);
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            // A block's time in frames is compared with what is already written. At 0.1 s that is
            // 4800 against 960, so 3840 frames of silence; at 0.025 s it is 1200 against 960, and
            // a gap of 240, less than a block, is closed up.
            const auto p = continuity.place(at(c.blocks[i].first), c.blocks[i].second);
            EXPECT_EQ(p.silence, c.placed[i].silence) << c.name << " block " << i;
            EXPECT_EQ(p.skip, c.placed[i].skip) << c.name << " block " << i;
        }
        EXPECT_EQ(continuity.written(), c.written) << c.name;
    }
    SoundContinuity padded(48000);
    padded.place(at(0), 960);
    // One second is 48000 frames, less the 960 written. An end already passed asks for no padding,
    // never a negative count.
    EXPECT_EQ(padded.padTo(at(1)), 47040);
    EXPECT_EQ(padded.padTo(at(0.01)), 0);
}

}  // namespace
}  // namespace pelmar::test
