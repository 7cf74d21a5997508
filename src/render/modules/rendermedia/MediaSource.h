#pragma once

// Inside the render media module: a file opened by descriptor for FFmpeg,
// with the containers of its kind only, and the error texts.
#include "render/modules/rendermedia/FrameBuffers.h"
#include "render/modules/rendermedia/RenderMediaModule.h"
#include "shell/core/FFmpegObjects.h"

#include <QString>
#include <functional>
#include <memory>

namespace pelmar::rendermedia {

using ffmpeg::CodecPtr;
using ffmpeg::FramePtr;
using ffmpeg::InputPtr;
using ffmpeg::PacketPtr;
using ffmpeg::SwrPtr;
using ffmpeg::SwsPtr;

// FFmpeg's description of `error`, or "unknown" when it has none.
QString describe(int error);
inline RenderError readerError(int error) { return RenderError::reader(describe(error)); }
inline RenderError writerError(int error) { return RenderError::writer(describe(error)); }

// The stream's time of `timestamp` in seconds; NaN without one.
double secondsAt(const AVStream* stream, std::int64_t timestamp);

// A demuxer over `fd` read with pread at its own offset. The descriptor
// stays the caller's and must outlive the source.
class MediaSource {
public:
    // Reads the header. `limit` refuses a first video track larger than
    // MediaProbe::maxSide on a side before anything is decoded: the source
    // comes back with oversized() set and its stream information unread.
    static std::expected<std::unique_ptr<MediaSource>, RenderError> open(int fd, MediaKind kind);
    ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    AVFormatContext* format() const { return format_.get(); }
    // The first video stream, cover pictures aside; null without one.
    AVStream* firstVideo() const;
    bool oversized() const;
    // Reads the streams' parameters (decoding a few packets when the header
    // lacks them); refused for an oversized source.
    std::expected<void, RenderError> findStreamInfo();
    // Whether `stream`'s header holds all its decoder needs, so opening it
    // to decode can skip findStreamInfo.
    static bool describedByHeader(const AVFormatContext& format, const AVStream& stream);
    // A decoder for `stream`, or the refusal to open one. A video decoder
    // takes its pictures from this source's FrameBuffers, so the source
    // must outlive it.
    std::expected<CodecPtr, RenderError> decoder(int stream, int threads);
    // The demuxer skips every stream but `index`.
    void readOnly(int index);
    // The stream `index` of the given type.
    std::expected<AVStream*, RenderError> stream(int index, AVMediaType type) const;
    // Goes back to the key frame of `stream` at or before `seconds` (0 when
    // negative) and empties `codec`.
    std::expected<void, RenderError> seek(const AVStream* stream, double seconds, AVCodecContext* codec);
    // Hands `codec` the next packet of `stream`, or the end (true). A damaged
    // packet is skipped, as players do; anything else ends the reading.
    std::expected<bool, RenderError> feed(const AVStream* stream, AVCodecContext* codec, AVPacket* packet,
                                          const std::function<void(const AVPacket&)>& beforeSend = {});

    // One stream of `fd` ready to decode: its source reading only that stream
    // and its decoder with `threads` threads (0: as many as the cores).
    struct Opened;
    static std::expected<Opened, RenderError> openStream(int fd, MediaKind kind, int index, AVMediaType type,
                                                         int threads);

private:
    MediaSource() = default;

    std::unique_ptr<FrameBuffers> frames_;
    std::unique_ptr<ffmpeg::PreadFile> reader_;
    AVIOContext* io_ = nullptr;
    InputPtr format_;  // closed before the reader and its buffer go
};

struct MediaSource::Opened {
    std::unique_ptr<MediaSource> source;
    AVStream* stream = nullptr;
    CodecPtr codec;
};

// The module's functions (RenderMediaModule.h).
std::expected<MediaProbe, RenderError> probe(int fd, MediaKind kind);
std::expected<std::unique_ptr<VideoDecoder>, RenderError> openVideo(int fd, MediaKind kind, int stream);
// The decoded picture behind `frame` when it is one of openVideo's, a
// reference-counted limited-range yuv420p picture of `size` in `matrix`;
// null otherwise.
const AVFrame* decodedYuv420(const VideoFrame& frame, QSize size, Yuv420::Matrix matrix);
std::expected<std::unique_ptr<SoundDecoder>, RenderError> openSound(int fd, MediaKind kind, int stream);
std::expected<std::unique_ptr<MovieEncoder>, RenderError> createMovie(const MovieSettings& settings);

}  // namespace pelmar::rendermedia
