/*
 * Checks how the sound of a cut recording is laid out and mixed, as 16-bit stereo at 48000 samples
 * a second. AudioLayout turns footage and an OutputTimeline into an AudioBuild, which holds tracks
 * of placements and a length in samples, and AudioMixer plays that build in blocks until nothing
 * is left. Layout tests compare placements of footage that has just a duration; mixer tests load
 * sound files and look at single samples, loudness and pitch. Mixed samples are interleaved:
 * sample n is at 2 * n on the left and 2 * n + 1 on the right.
 */
#include "render/MediaFixtures.h"
#include "render/core/AudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelmar {
namespace {

VideoSegment segment(double start, double end, double speed = 1) { return {QUuid(), start, end, speed}; }

// An empty list of segments plays the whole recording at speed 1. The result of make is used
// unchecked, so the segments must form a valid timeline.
OutputTimeline timeline(QList<VideoSegment> segments, double rawDuration) {
    EditorProject project;
    project.segments = std::move(segments);
    return *OutputTimeline::make(project, rawDuration);
}

// Enough for AudioLayout, which needs the duration here; the mixer tests use loaded footage
// instead.
Footage fake(double duration) {
    Footage footage;
    footage.duration = duration;
    return footage;
}

// Everything the mix of `build` plays.
std::vector<std::int16_t> mix(AudioBuild build) {
    AudioMixer mixer(std::move(build));
    // Room for 1000 samples on two sides. The mixer counts such pairs, hence the * 2 when a block
    // is appended.
    std::vector<std::int16_t> out, block(2 * 1000);
    for (;;) {
        auto read = mixer.read(block.data(), 1000);
        EXPECT_TRUE(read) << read.error().description().toStdString();
        // 0 marks the end of the mix. An error must leave the loop too, or it would never end.
        if (!read || *read == 0) return out;
        out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(*read) * 2);
    }
}

AudioBuild oneTrack(const Footage& footage, const OutputTimeline& timeline, float volume = 1) {
    // The length comes from the timeline, not from the track, so a source that ends early still
    // gives a mix of full length.
    return {{AudioLayout::lay(footage, volume, timeline)}, AudioLayout::sampleAt(timeline.duration)};
}

TEST(AudioLayout, PiecesBecomeExactSampleStretches) {
    // MediaTime has 60000 units a second, 1.25 to a sample: 60001 is sample 48000.8 and becomes
    // 48000, 60002 is 48001.6 and becomes 48001.
    EXPECT_EQ(AudioLayout::sampleAt(MediaTime{60000}), 48000);
    EXPECT_EQ(AudioLayout::sampleAt(MediaTime{60001}), 48000);  // rounded down, so neighbours meet
    EXPECT_EQ(AudioLayout::sampleAt(MediaTime{60002}), 48001);

    // A second at speed 1, then a second at speed 2 in which a 2.2 s source ends.
    const OutputTimeline pieces = timeline({segment(0, 1), segment(1.5, 2.5, 2)}, 3);
    const AudioTrack track = AudioLayout::lay(fake(2.2), 1, pieces);
    ASSERT_EQ(track.placements.size(), 2);
    // In order: start and end in the source, speed, first output sample, and number of output
    // samples.
    EXPECT_EQ(track.placements[0], (AudioPlacement{0, 1, 1, 0, 48000}));
    // 0.7 of the piece's 0.5 s: 0.35 s of output, 16800 samples, from sample 48000.
    EXPECT_EQ(track.placements[1], (AudioPlacement{1.5, 2.2, 2, 48000, 16800}));

    // A piece that starts after the source's end gets nothing.
    EXPECT_EQ(AudioLayout::lay(fake(1.2), 1, pieces).placements.size(), 1);
}

TEST(AudioLayout, MusicPlaysOnceFromTheStart) {
    // Two pieces (a cut between them) of 1.5 s output in all.
    const OutputTimeline pieces = timeline({segment(0, 1), segment(2, 2.5)}, 3);
    const auto only = [&](double musicDuration) {
        const AudioTrack track = AudioLayout::music(fake(musicDuration), 0.3f, pieces);
        EXPECT_EQ(track.placements.size(), 1);
        // value(0) gives a default placement when the list is empty, so a wrong count is reported
        // without reading past the end.
        return track.placements.value(0);
    };
    // The cut in the recording does not split the music: one placement covers both pieces, 1.5 *
    // 48000 = 72000 samples.
    EXPECT_EQ(only(3), (AudioPlacement{0, 1.5, 1, 0, 72000}));  // cut at the output's end
    EXPECT_EQ(only(1), (AudioPlacement{0, 1, 1, 0, 48000}));    // silent after its own
}

TEST(AudioLayout, TracksInOrderAndAMutedMicrophoneAddsNone) {
    const OutputTimeline pieces = timeline({}, 2);
    EditorProject project;
    // Nothing is opened at this path. The project supplies the volume, and the footage is passed
    // to build separately.
    project.audio.music = MusicTrack{QUrl::fromLocalFile("/music.mp3"), 0.25};
    const std::optional<Footage> screen = fake(2), mic = fake(2), music = fake(5);

    const AudioBuild all = AudioLayout::build(project, screen, mic, music, pieces);
    ASSERT_EQ(all.tracks.size(), 3);
    EXPECT_EQ(all.tracks[0].volume, 1.0f);
    EXPECT_EQ(all.tracks[1].volume, 1.0f);
    EXPECT_EQ(all.tracks[2].volume, 0.25f);
    // Two seconds of timeline, 2 * 48000; the 5 s of music do not lengthen the mix.
    EXPECT_EQ(all.length, 96000);

    project.audio.isMuted = true;
    const AudioBuild muted = AudioLayout::build(project, screen, mic, music, pieces);
    ASSERT_EQ(muted.tracks.size(), 2);
    EXPECT_EQ(muted.tracks[1].placements.front().to, 2);  // the music, not a silent microphone

    EXPECT_TRUE(AudioLayout::build(EditorProject{}, std::nullopt, std::nullopt, std::nullopt, pieces).isEmpty());

    EXPECT_EQ(AudioLayout::micVolume(0), 1.0f);
    // The gain is 10^(dB / 20): -20 gives 0.1, 20 gives 10, and 6 gives 10^0.3, about 1.995.
    EXPECT_EQ(AudioLayout::micVolume(-20), 0.1f);
    EXPECT_EQ(AudioLayout::micVolume(20), 10.0f);
    EXPECT_NEAR(AudioLayout::micVolume(6), 1.995, 0.001);
}

class AudioMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loadedStep = test::footage(test::stepSound(), true);
        auto loadedTone = test::footage(test::toneSound(), true);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // sounds unchecked.
        ASSERT_TRUE(loadedStep && loadedTone);
        step = *loadedStep;
        tone = *loadedTone;
    }
    Footage step;  // 0 until sample 48000 (1 s), then 0.5
    Footage tone;  // 1 kHz, 1 s, peak 1/8
};

TEST_F(AudioMixerTest, EachPieceStartsAtItsOwnSample) {
    // Output 0 - 0.5 s plays raw 0 - 0.5 (silence); output 0.5 - 1 s plays raw 1 - 1.5 (the step).
    const auto cut = mix(oneTrack(step, timeline({segment(0, 0.5), segment(1, 1.5)}, 2)));
    ASSERT_EQ(cut.size(), 2u * 48000);
    // 23999 is the last sample of the first piece and 24000 the first of the second, so a cut that
    // is off by one sample fails. The level 0.5 is 0.5 * 32768 = 16384.
    EXPECT_EQ(cut[2 * 23999], 0);
    EXPECT_EQ(cut[2 * 24000], 16384);
    EXPECT_EQ(cut[2 * 24000 + 1], 16384);  // mono on both sides at its own level
    EXPECT_EQ(cut[2 * 47999], 16384);

    // From 0.75 s the step comes 0.25 s in: sample 12000.
    const auto late = mix(oneTrack(step, timeline({segment(0.75, 1.5)}, 2)));
    ASSERT_EQ(late.size(), 2u * 36000);
    EXPECT_EQ(late[2 * 11999], 0);
    EXPECT_EQ(late[2 * 12000], 16384);
}

TEST_F(AudioMixerTest, ASourceEndingInsideAPieceFallsSilent) {
    Footage shorter = step;
    // The file itself plays on past 1.25 s, so the silence must come from the footage's duration:
    // (1.25 - 1) * 48000 = sample 12000.
    shorter.duration = 1.25;
    const auto out = mix(oneTrack(shorter, timeline({segment(1, 1.5)}, 2)));
    ASSERT_EQ(out.size(), 2u * 24000);
    EXPECT_EQ(out[2 * 11999], 16384);
    EXPECT_EQ(out[2 * 12000], 0);
    EXPECT_EQ(out[2 * 23999], 0);
}

TEST_F(AudioMixerTest, RetimedPiecesKeepTheirPitch) {
    for (const double speed : {2.0, 0.25}) {
        const auto out = mix(oneTrack(tone, timeline({segment(0, 1, speed)}, 1)));
        // Speed 2 leaves 24000 samples and speed 0.25 stretches the second to 192000.
        const auto samples = std::size_t(std::llround(48000 / speed));
        ASSERT_EQ(out.size(), 2 * samples) << speed;
        // Measures the middle half, away from the start and end of the sound.
        const std::size_t middle = samples / 4, span = samples / 2;
        EXPECT_GT(test::toneShare(out, middle, span, 1000), 0.8) << speed;
        // Plain resampling would move the tone to 2000 Hz or 250 Hz, so hardly anything may be
        // found there.
        EXPECT_LT(test::toneShare(out, middle, span, 1000 * speed), 0.05) << speed;
        EXPECT_GT(test::rms(out, samples - 2400, 2000), 0.05) << speed;  // sound to the end
    }
}

TEST_F(AudioMixerTest, GainsScaleAndClipWithoutWrapping) {
    const OutputTimeline pieces = timeline({}, 1);
    const auto at = [&](double decibels) { return mix(oneTrack(tone, pieces, AudioLayout::micVolume(decibels))); };
    const auto unity = at(0), quiet = at(-20), loud = at(20);
    const auto peak = [](const std::vector<std::int16_t>& s) {
        return *std::max_element(s.begin(), s.end());
    };
    // A peak of 1/8 is 32768 / 8 = 4096. At -20 dB that is 409.6, and at 20 dB it would be 40960,
    // beyond the 16-bit range, so it must stop at 32767.
    EXPECT_NEAR(peak(unity), 4096, 2);
    EXPECT_NEAR(peak(quiet), 410, 2);
    EXPECT_EQ(peak(loud), 32767);
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), -32768);
    for (std::size_t i = 0; i < unity.size(); ++i) {
        // A wrapped sample would change sign: 40960 would turn into -24576. Samples close to zero
        // are passed over, as their sign says little.
        if (std::abs(unity[i]) > 64) {
            ASSERT_EQ(unity[i] > 0, loud[i] > 0) << i;
        }
    }
}

TEST_F(AudioMixerTest, MusicStopsAtItsEndAndDoesNotRepeat) {
    const auto music = test::footage(test::musicSound(), true);
    ASSERT_TRUE(music);
    EditorProject project;
    project.audio.music = MusicTrack{QUrl::fromLocalFile("/music.mp3"), 1};
    const auto out = mix(AudioLayout::build(project, std::nullopt, std::nullopt, music, timeline({}, 4)));
    // The mix lasts the timeline's 4 s although the music is over sooner.
    ASSERT_EQ(out.size(), 2u * 4 * 48000);
    EXPECT_GT(test::toneShare(out, 48000, 48000, 880), 0.9);  // resampled from 44.1 kHz, same pitch
    EXPECT_GT(test::rms(out, 2 * 48000, 48000), 0.05);
    // Exact silence is asked for from 480 samples (10 ms) after 3 s, which leaves room for a short
    // tail of the music.
    EXPECT_EQ(test::rms(out, 3 * 48000 + 480, 48000 - 480), 0);
}

}  // namespace
}  // namespace pelmar
