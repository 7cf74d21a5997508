// The arithmetic and rules of the media compressors, without any file.
#include "compress/core/AudioCompression.h"
#include "compress/core/Conversion.h"
#include "compress/core/MediaInfo.h"
#include "compress/core/TranscodeJob.h"
#include "compress/core/VideoCompression.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelmar::Capture {
namespace {

TEST(MediaSettingsTest, VideoSizeAndBitRate) {
    const struct {
        // Sizes come out even and at least 2: 1365 is 682.5 pairs, rounded to 683, so 1366.
        double w, h;
        // Zero means unknown. The rows then fit 0.1 bit per pixel and frame before the level's
        // share: 1920 x 1200 x 60 x 0.1 x 0.5 = 6,912,000. The last row shows that an absurd
        // source rate does not carry over into the result.
        float rate, fps;
        CompressionLevel level;
        VideoOutput out;
    } cases[] = {
        {3840, 2160, 20000000, 30, CompressionLevel::strong, {1280, 720, 777777}},
        {3840, 2160, 20000000, 30, CompressionLevel::balanced, {1920, 1080, 2500000}},
        // Just below 967,680 in double precision, truncated.
        {2560, 1440, 0, 30, CompressionLevel::strong, {1280, 720, 967679}},
        {2880, 1800, 0, 60, CompressionLevel::balanced, {1920, 1200, 6912000}},
        // Halves away from zero; no rate and no frame rate: 30 frames.
        {1365, 767, 0, 0, CompressionLevel::light, {1366, 768, 2203084}},
        // Never scaled up; the floor.
        {640, 360, 400000, 30, CompressionLevel::strong, {640, 360, 250000}},
        // A phone's portrait movie in its stored orientation.
        {1920, 1080, 0, 30, CompressionLevel::balanced, {1920, 1080, 3110400}},
        {0, 0, 0, 0, CompressionLevel::strong, {2, 2, 250000}},
        {3, 1, 1e30f, 30, CompressionLevel::light, {4, 2, 250000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(videoOutput(c.w, c.h, c.rate, c.fps, c.level), c.out) << c.w << "x" << c.h << " " << int(c.level);
}

// Mono gets half the stereo rate at each level, and only strong lowers the sample rate.
TEST(MediaSettingsTest, AacPerLevelAndChannels) {
    const struct {
        CompressionLevel level;
        int channels;
        double rate;
        int bitRate;
    } cases[] = {
        {CompressionLevel::light, 2, 44100, 192000},    {CompressionLevel::light, 1, 44100, 96000},
        {CompressionLevel::balanced, 2, 44100, 128000}, {CompressionLevel::balanced, 1, 44100, 64000},
        {CompressionLevel::strong, 2, 32000, 64000},    {CompressionLevel::strong, 1, 32000, 32000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aacSettings(c.level, c.channels),
                  (AudioSettings{AudioSettings::Format::aac, c.rate, c.channels, c.bitRate}));
    EXPECT_EQ(pcm, (PcmFormat{16, false, false, false}));
}

TEST(MediaSettingsTest, ChannelCountTakesTheFirstSoundStream) {
    // Puts a video stream first, so channelCount must search for sound instead of taking stream 0.
    // Each stream's index is its position in the list.
    const auto withAudio = [](std::vector<int> channels) {
        MediaInfo info;
        info.streams.push_back({0, StreamInfo::Type::video, "h264"});
        for (int c : channels) {
            StreamInfo s{int(info.streams.size()), StreamInfo::Type::audio, "aac"};
            s.channels = c;
            info.streams.push_back(s);
        }
        return std::optional<MediaInfo>(info);
    };
    EXPECT_EQ(channelCount(std::nullopt), 2);
    EXPECT_EQ(channelCount(withAudio({})), 2);
    EXPECT_EQ(channelCount(withAudio({1})), 1);
    // The count is held between 1 and 2: 0 becomes 1, and 6 becomes 2. Without any sound stream it
    // is 2.
    EXPECT_EQ(channelCount(withAudio({0})), 1);
    EXPECT_EQ(channelCount(withAudio({6})), 2);
    EXPECT_EQ(channelCount(withAudio({1, 2})), 1);
}

TEST(MediaSettingsTest, EstimatedDataRate) {
    // 5,000,000 bytes over 10 s are 4,000,000 bit/s for the whole file.
    MediaInfo info{10, 5'000'000, {}};
    StreamInfo video{0, StreamInfo::Type::video, "vp9"};
    StreamInfo audio{1, StreamInfo::Type::audio, "opus"};
    info.streams = {video, audio};
    // Matroska states no stream's rate: the whole file's.
    EXPECT_FLOAT_EQ(estimatedDataRate(info, info.streams[0]), 4'000'000);
    // A known sound rate is taken off the total: 4,000,000 - 128,000 = 3,872,000.
    info.streams[1].bitRate = 128000;
    EXPECT_FLOAT_EQ(estimatedDataRate(info, info.streams[0]), 3'872'000);
    // The stream's own rate, once stated, wins over the estimate.
    info.streams[0].bitRate = 2'500'000;
    EXPECT_FLOAT_EQ(estimatedDataRate(info, info.streams[0]), 2'500'000);
    info.streams[0].bitRate = 0;
    // Without a duration there is nothing to divide by, so the answer is 0, meaning unknown.
    info.duration = 0;
    EXPECT_FLOAT_EQ(estimatedDataRate(info, info.streams[0]), 0);
}

TEST(MediaSettingsTest, SameLength) {
    EXPECT_TRUE(sameLength(10.0, 10.49));
    EXPECT_TRUE(sameLength(10.49, 10.0));
    // The difference must stay strictly below half a second, so exactly 0.5 already fails.
    EXPECT_FALSE(sameLength(10.0, 10.5));
    // Equal but empty lengths do not count as the same, nor do values that are not finite.
    EXPECT_FALSE(sameLength(0.0, 0.0));
    EXPECT_FALSE(sameLength(NAN, 1.0));
    EXPECT_FALSE(sameLength(1.0, INFINITY));
}

TEST(MediaSettingsTest, Mp4PassthroughOnlyForStreamsEveryPlayerTakes) {
    const auto movie = [](std::vector<std::string> codecs, bool cover = false) {
        MediaInfo info;
        for (const std::string& c : codecs) {
            // This helper sorts codecs by name; a name not listed here becomes a sound stream.
            const bool video = c == "h264" || c == "hevc" || c == "vp9" || c == "mjpeg";
            info.streams.push_back(
                {int(info.streams.size()), video ? StreamInfo::Type::video : StreamInfo::Type::audio, c});
        }
        if (cover) info.streams.push_back({int(info.streams.size()), StreamInfo::Type::video, "mjpeg", true});
        return info;
    };
    EXPECT_TRUE(mp4Passthrough(movie({"h264", "aac"})));
    EXPECT_TRUE(mp4Passthrough(movie({"hevc", "alac", "aac"})));
    EXPECT_TRUE(mp4Passthrough(movie({"mp3"}, true)));  // cover art is not a kept stream
    // A single stream outside the accepted codecs is enough to refuse, as the next case with only
    // the sound at fault shows.
    EXPECT_FALSE(mp4Passthrough(movie({"vp9", "opus"})));
    EXPECT_FALSE(mp4Passthrough(movie({"h264", "opus"})));
    EXPECT_FALSE(mp4Passthrough(movie({})));
}

TEST(MediaSettingsTest, PumpProgressAndQueueNames) {
    // A time before the start counts as 0, and times at or past the end stop at 0.99.
    EXPECT_EQ(pumpProgress(-0.5, 10), 0);
    EXPECT_EQ(pumpProgress(2.5, 10), 0.25);
    EXPECT_EQ(pumpProgress(10, 10), 0.99);
    EXPECT_EQ(pumpProgress(30, 10), 0.99);
    EXPECT_EQ(transcodeQueueLabel(0), "pelmar.transcode.0");
    EXPECT_EQ(transcodeQueueLabel(1), "pelmar.transcode.1");
}

TEST(MediaSettingsTest, GifFrameCount) {
    EXPECT_EQ(gifFrameCount(7), 70);
    EXPECT_EQ(gifFrameCount(45), 200);
    EXPECT_EQ(gifFrameCount(0.05), 1);
    // 20.09 s would make 200.9 frames, which the cap cuts to 200. At the other end, 0.05 s gives
    // half a frame and is raised to 1.
    EXPECT_EQ(gifFrameCount(20.09), 200);
}

}  // namespace
}  // namespace pelmar::Capture
