#pragma once

#include "recorder/core/PauseTimeline.h"
#include "recorder/core/PlatformError.h"

#include <QSize>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>

// What flows from a capture thread through a TrackWriter into a track file.
// Header only: the recorder's modules implement sinks and make samples.
namespace pelmar {

// A picture in memory the sample keeps alive.
struct TrackPicture {
    enum class Format {
        bgrx,     // 32-bit, blue first, the fourth byte ignored (X11's 24-bit visuals)
        yuv420p,  // three planes, chroma halved both ways
        yuv422p,  // three planes, chroma halved across
        yuyv422,  // packed Y0 U Y1 V
    };
    Format format = Format::bgrx;
    QSize size;                           // pixels
    std::array<const std::uint8_t*, 3> planes{};
    std::array<qsizetype, 3> strides{};   // bytes per line of each plane
    bool fullRange = false;               // JPEG-range YUV (MJPEG cameras)
};

// Interleaved signed 16-bit sound.
struct TrackSound {
    const std::int16_t* samples = nullptr;
    std::size_t frames = 0;
    int rate = 48000;
    int channels = 1;
};

struct TrackSample {
    MediaTime time{};      // when it was captured, on the host clock
    MediaTime duration{};  // zero when unknown (screen frames last until the next)
    // No payload: the previous picture again, nothing new to convert.
    std::variant<std::monostate, TrackPicture, TrackSound> data;
    std::shared_ptr<const void> keep;  // owns the memory the payload points into
};

// The encoder and file of one track, fed on the writer's encoder thread,
// one call at a time.
class TrackSink {
public:
    virtual ~TrackSink() = default;
    // Encodes and stores `sample` at output time `out` (seconds from the
    // take's start, pauses removed; ascending).
    virtual std::expected<void, PlatformError> write(const TrackSample& sample, MediaTime out) = 0;
    // Completes the file; the track lasts until `end` (after its last sample).
    virtual std::expected<void, PlatformError> finish(MediaTime end) = 0;
    // Stops without completing: the file stays as far as it was written.
    virtual void cancel() = 0;
};

}  // namespace pelmar
