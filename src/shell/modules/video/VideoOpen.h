#pragma once

// Opening a movie for decoding and turning its frames into pictures, shared
// by the first-frame reader and the clip reader of the video module.
#include "shell/core/FFmpegObjects.h"

#include <QImage>
#include <QSize>
#include <memory>
#include <optional>

namespace pelmar::video {

struct IoFreer {
    void operator()(AVIOContext* io) const;
};
using IoPtr = std::unique_ptr<AVIOContext, IoFreer>;

// An input over `opaque` with the given read and seek callbacks.
IoPtr makeIo(void* opaque, int (*read)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int));

// A container opened with its best video stream and a decoder for it.
struct OpenedVideo {
    ffmpeg::InputPtr format;
    int index = -1;
    AVStream* stream = nullptr;
    ffmpeg::CodecPtr decoder;
};

struct OpenOptions {
    const char* formats;          // container names accepted, comma-separated
    AVIOInterruptCB interrupt{};  // asked between reads; may be empty
    int maxPixels;                // larger pictures are refused before any allocation
    int threads = 1;              // decoder threads; 0: one up to 1080p, four above
};

// Recognises the container from the content of `io` (never from a name),
// opens it only when it is one of `formats`, refuses to open any further
// file, and opens a decoder for its best video stream. Nothing when any of
// that fails.
std::optional<OpenedVideo> openVideo(AVIOContext* io, const OpenOptions& options);

// The stored size stretched by the sample aspect ratio.
QSize displaySize(AVFormatContext* format, AVStream* stream, const AVFrame* frame);

// `frame` as an opaque picture of `size` (before the turn), then turned
// upright by the stream's quarter turns. `sws` is reused between calls.
QImage picture(const AVFrame* frame, QSize size, int quarterTurns, SwsContext** sws);

}  // namespace pelmar::video
