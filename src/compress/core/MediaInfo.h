#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::Capture {

// What the media module reads of one stream of a movie or sound file.
struct StreamInfo {
    enum class Type { video, audio, other };
    int index = 0;                // the stream's number in the file
    Type type = Type::other;
    std::string codec;            // FFmpeg's codec name: "h264", "aac" …
    bool attachedPicture = false; // cover art, not a moving picture
    std::int64_t bitRate = 0;     // bits per second as the container states it; 0 unknown
    int width = 0, height = 0;    // stored (unrotated) picture size
    float frameRate = 0;          // average frames per second; 0 unknown
    int channels = 0;
    bool operator==(const StreamInfo&) const = default;
};

// A probed media file: streams in file order and the container's duration.
struct MediaInfo {
    double duration = 0;          // seconds; 0 when unknown
    std::int64_t fileSize = 0;    // bytes
    std::vector<StreamInfo> streams;
    bool operator==(const MediaInfo&) const = default;

    // The first moving-picture stream, the first sound stream.
    const StreamInfo* firstVideo() const;
    const StreamInfo* firstAudio() const;
    // Video (not cover art) and audio streams: what a movie conversion keeps.
    std::vector<const StreamInfo*> movieStreams() const;
};

// The estimated data rate of `stream` in bits per second: its own rate when
// the container gives one, otherwise the file's rate less the stated rates
// of the other streams (Matroska and WebM state none); 0 when unknown.
float estimatedDataRate(const MediaInfo& info, const StreamInfo& stream);

// The first sound stream's channel count as the encoders take it: 1 for
// mono (or a stream stating 0), 2 for everything else, also with no sound.
int channelCount(const std::optional<MediaInfo>& info);

// Whether two durations in seconds are the same length: both finite, the
// first above 0, and less than half a second apart.
bool sameLength(double first, double second);

// Whether every stream of a movie can go into an MP4 file unchanged and
// still play everywhere: H.264, HEVC, AAC, MP3 or ALAC only.
bool mp4Passthrough(const MediaInfo& info);

}  // namespace pelmar::Capture
