#pragma once

// What the media module's parts share: owners for FFmpeg's objects and the
// one way a source file is opened.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace pelmar::media {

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

// Decoders refuse pictures beyond this many pixels before allocating them.
inline constexpr std::int64_t kMaxPixels = std::int64_t(8192) * 8192;

// "file:" + the path, so that no part of a file name is read as a protocol.
std::string fileUrl(const std::filesystem::path& file);

// Stops blocking reads and writes once the stop is requested.
AVIOInterruptCB interruptOn(const std::stop_token* stop);

// The source with its stream information read: the "file" protocol only, and
// nothing when its format is only guessed (probe score 25 or less: random
// bytes named .mp3 probe at 1, yet FFmpeg would open them as MP3).
std::optional<InputPtr> openInput(const std::filesystem::path& file, const std::stop_token* stop = nullptr);

// An opened decoder for the stream.
CodecPtr openDecoder(const AVStream* stream, int threads);

// Seconds from the file's start (its earliest timestamp) of a timestamp in
// the stream's time base.
double secondsOf(const AVFormatContext* format, const AVStream* stream, std::int64_t timestamp);

// The stream's start offset in its own time base: what is taken off every
// timestamp so the output begins at 0.
std::int64_t startOffset(const AVFormatContext* format, const AVStream* stream);

// Clockwise quarter turns that the stream's display matrix asks for.
int quarterTurns(const AVStream* stream);

}  // namespace pelmar::media
