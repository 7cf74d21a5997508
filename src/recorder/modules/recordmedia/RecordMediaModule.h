#pragma once

#include "recorder/core/PauseTimeline.h"
#include "recorder/core/PlatformError.h"
#include "recorder/core/TrackSink.h"

#include <QSize>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

namespace pelmar {

// The FFmpeg side of the recorder: the encoders and files of a take's
// tracks, and reading how much of a cut track can be played. Reached
// through pelmar::module<RecordMediaModule>() (platform/core/Modules.h).
// Failures are PlatformErrors of the FFmpeg domain (or POSIX for files).

// A video track: H.264 (libx264, veryfast, no B-frames, a key frame at least
// every 2 s, yuv420p BT.709 limited range, tagged) in a QuickTime movie cut
// into fragments of a second, so that a file that was never completed still
// plays up to its last whole fragment. Pictures larger than `size` by a
// pixel (odd sides rounded down to even) are cropped; others are scaled.
struct VideoTrackSettings {
    std::filesystem::path file;  // created; an existing file is refused
    QSize size;                  // even sides
    int framesPerSecond = 30;    // expected
    std::int64_t bitRate = 0;    // bits per second
};

struct RecordMediaModule {
    static constexpr const char* name = "recordmedia";
    static constexpr int version = 1;

    std::expected<std::unique_ptr<TrackSink>, PlatformError> (*createVideoTrack)(const VideoTrackSettings& settings);
    // How long the first track of the movie or sound file open as `fd` can
    // be played: the end of its last sample that lies wholly in the file.
    // Zero when none does.
    std::expected<MediaTime, PlatformError> (*readableLength)(int fd);
};

}  // namespace pelmar
