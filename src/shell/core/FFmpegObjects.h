#pragma once

// Owners of FFmpeg's objects and the turn of a display matrix, for the
// modules that call FFmpeg. Header only: only those modules link the library.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace pelmar::ffmpeg {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// A regular file that FFmpeg reads through its open descriptor, never a
// path: pread at this reader's own offset, so readers sharing one
// descriptor never disturb each other. The callbacks of an AVIOContext.
struct PreadFile {
    int fd = -1;
    std::int64_t position = 0;
    std::int64_t size = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<PreadFile*>(opaque);
        ssize_t n;
        do n = ::pread(self->fd, buffer, static_cast<size_t>(size), self->position);
        while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        self->position += n;
        return static_cast<int>(n);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<PreadFile*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return self->size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += self->position; break;
        case SEEK_END: offset += self->size; break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        self->position = offset;
        return offset;
    }
};

// An AVFormatContext::io_open that refuses: demuxers never open anything
// besides the file they were given (playlists, concatenation lists).
inline int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Clockwise quarter turns (0 to 3) that the stream's display matrix asks for:
// phones store portrait movies sideways with one.
inline int quarterTurns(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double clockwise = -av_display_rotation_get(matrix);
    if (!std::isfinite(clockwise)) return 0;
    return static_cast<int>(((std::lround(clockwise / 90) % 4) + 4) % 4);
}

}  // namespace pelmar::ffmpeg
