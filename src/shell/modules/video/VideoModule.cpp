// Movie frames with FFmpeg, opened on first use.
#include "platform/core/Modules.h"
#include "shell/core/FFmpegObjects.h"
#include "shell/core/ImageFiles.h"
#include "shell/modules/video/VideoModule.h"

#include <QTransform>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace pelmar {
namespace {

using Capture::Deadline;
using Capture::fitInto;

constexpr int kMaxVideoPixels = 8192 * 8192;
constexpr int kMaxVideoPackets = 20000;  // give up on files whose stream never yields a picture

// Containers whose first picture we show. Playlists, concatenation lists and
// other formats that name further files are left out, and a format must be
// recognised from the content, not from the name alone.
constexpr const char* kVideoFormats = "mov,mp4,matroska,webm,avi,flv,mpegts,mpeg,ogg,asf";
constexpr int kMinProbeScore = AVPROBE_SCORE_EXTENSION + 1;
constexpr int kProbeBytes = 1 << 20;
constexpr int kIoBuffer = 64 * 1024;

// The open descriptor, read until the deadline.
struct VideoInput {
    ffmpeg::PreadFile file;
    Deadline deadline;

    bool expired() const { return std::chrono::steady_clock::now() >= deadline; }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<VideoInput*>(opaque);
        if (self->expired()) return AVERROR_EXIT;
        return ffmpeg::PreadFile::read(&self->file, buffer, size);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        return ffmpeg::PreadFile::seek(&static_cast<VideoInput*>(opaque)->file, offset, whence);
    }

    static int interrupted(void* opaque) { return static_cast<VideoInput*>(opaque)->expired() ? 1 : 0; }
};

struct IoFreer {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// The first picture of the best video stream of the open regular file `fd`,
// upright and in its display proportions, fitted into the box.
std::optional<QImage> decode(int fd, int box, Deadline deadline) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    VideoInput input{{fd, 0, st.st_size}, deadline};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return std::nullopt;
    std::unique_ptr<AVIOContext, IoFreer> io(
        avio_alloc_context(buffer, kIoBuffer, 0, &input, &VideoInput::read, nullptr, &VideoInput::seek));
    if (!io) {
        av_free(buffer);
        return std::nullopt;
    }

    const AVInputFormat* container = nullptr;
    const int score = av_probe_input_buffer2(io.get(), &container, "", nullptr, 0, kProbeBytes);
    if (score < kMinProbeScore || !container || av_match_list(container->name, kVideoFormats, ',') <= 0)
        return std::nullopt;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::nullopt;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback = {&VideoInput::interrupted, &input};
    raw->io_open = &ffmpeg::refuseOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kVideoFormats, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&raw, nullptr, container, &options);
    av_dict_free(&options);
    if (opened < 0) return std::nullopt;  // the context is freed on failure
    ffmpeg::InputPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return std::nullopt;
    AVStream* stream = format->streams[index];

    ffmpeg::CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    decoder->thread_count = 1;  // requests already run side by side
    decoder->max_pixels = kMaxVideoPixels;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    ffmpeg::FramePtr frame(av_frame_alloc());
    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return std::nullopt;

    // Feed packets of our stream until the decoder hands out a picture; at the
    // end of the file, drain what it holds.
    bool got = false;
    bool flushing = false;
    int packets = 0;
    while (!got) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) {
            got = true;
            break;
        }
        if (received != AVERROR(EAGAIN) || flushing) break;
        bool fed = false;
        while (!fed && packets < kMaxVideoPackets && !input.expired()) {
            ++packets;
            if (av_read_frame(format.get(), packet.get()) < 0) {
                avcodec_send_packet(decoder.get(), nullptr);
                flushing = true;
                fed = true;
                break;
            }
            if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) == 0)
                fed = true;
            av_packet_unref(packet.get());
        }
        if (!fed) break;
    }
    if (!got || frame->width <= 0 || frame->height <= 0) return std::nullopt;

    // Display size: the stored size stretched by the sample aspect ratio.
    double displayWidth = frame->width;
    const AVRational sar = av_guess_sample_aspect_ratio(format.get(), stream, frame.get());
    if (sar.num > 0 && sar.den > 0) displayWidth = frame->width * av_q2d(sar);
    const QSize display(std::max(1, static_cast<int>(std::lround(displayWidth))), frame->height);
    const QSize target = fitInto(display, box);

    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     target.width(), target.height(), AV_PIX_FMT_RGB32, SWS_AREA, nullptr,
                                     nullptr, nullptr);
    if (!sws) return std::nullopt;
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull()) {
        sws_freeContext(sws);
        return std::nullopt;
    }
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);

    if (const int quarter = ffmpeg::quarterTurns(stream))
        image = image.transformed(QTransform().rotate(90.0 * quarter));
    return image;
}

std::optional<QImage> firstFrame(int fd, int box, Deadline deadline) {
    try {
        return decode(fd, box, deadline);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::VideoModule, {&pelmar::firstFrame})
