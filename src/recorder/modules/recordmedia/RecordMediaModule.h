#pragma once

#include "recorder/core/PauseTimeline.h"
#include "recorder/core/PlatformError.h"
#include "recorder/core/TrackSink.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// A sound track: AAC in an M4A file, fragmented as the video tracks are.
// Its samples form one continuous stream from 0 (SoundContinuity): the
// blocks' times only place them; an overlap is cut, a gap filled with
// silence, and the track is padded with silence up to the take's end.
struct SoundTrackSettings {
    std::filesystem::path file;
    int rate = 48000;
    int channels = 1;
    std::int64_t bitRate = 96000;
};

// A camera opened for capture: a V4L2 node (MJPEG or YUYV at 1280 × 720 and
// 30 frames a second when it offers that, else its largest size below), or
// the test pattern (testsrc2, 1280 × 720, 30 a second, in real time).
struct CameraRequest {
    std::string node;                 // "/dev/videoN"; empty for the test pattern
    std::optional<double> goneAfter;  // the test pattern ends after that many seconds, as an unplugged camera does
};

// One decoded picture of a camera, shared by whoever shows or records it.
class CameraFrame {
public:
    virtual ~CameraFrame() = default;
    // The picture as the encoder takes it (valid while the frame lives).
    virtual TrackPicture picture() const = 0;
    // The picture filling `size` (cropped, never letter-boxed), for a preview.
    virtual QImage filled(QSize size) const = 0;
};

// A running capture; destroying it stops it and waits for its thread.
class CameraCapture {
public:
    virtual ~CameraCapture() = default;
    virtual QSize size() const = 0;
};

struct CameraHandlers {
    // The host clock, read when a picture arrives.
    std::function<MediaTime()> clock;
    // Each picture on the capture thread, with the time it arrived.
    std::function<void(std::shared_ptr<const CameraFrame>, MediaTime)> frame;
    // Once, on the capture thread, when the camera stops by itself (ENODEV
    // when it was unplugged).
    std::function<void(const PlatformError&)> ended;
};

struct RecordMediaModule {
    static constexpr const char* name = "recordmedia";
    static constexpr int version = 2;

    std::expected<std::unique_ptr<TrackSink>, PlatformError> (*createVideoTrack)(const VideoTrackSettings& settings);
    // How long the first track of the movie or sound file open as `fd` can
    // be played: the end of its last sample that lies wholly in the file.
    // Zero when none does.
    std::expected<MediaTime, PlatformError> (*readableLength)(int fd);
    std::expected<std::unique_ptr<TrackSink>, PlatformError> (*createSoundTrack)(const SoundTrackSettings& settings);
    std::expected<std::unique_ptr<CameraCapture>, PlatformError> (*openCamera)(const CameraRequest& request,
                                                                             CameraHandlers handlers);
};

}  // namespace pelmar
