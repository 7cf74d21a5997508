// Movie frames with FFmpeg, opened on first use.
#include "platform/core/Modules.h"
#include "shell/modules/ThumbnailSize.h"
#include "shell/modules/video/VideoModule.h"

#include <QTransform>

#include <cmath>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace pelmar {
namespace {

using Capture::fitted;

constexpr int kMaxVideoPixels = 8192 * 8192;
constexpr int kMaxVideoPackets = 20000;  // give up on files whose stream never yields a picture

struct FormatCloser {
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

// The first picture of the best video stream, upright and in its display
// proportions, fitted into the box.
std::optional<QImage> decode(const std::filesystem::path& file, int box) {
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + file.string();
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return std::nullopt;
    AVStream* stream = format->streams[index];

    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    decoder->thread_count = 1;  // requests already run side by side
    decoder->max_pixels = kMaxVideoPixels;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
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
        while (!fed && packets < kMaxVideoPackets) {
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
    const QSize target = fitted(display, box);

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

    // Phones store portrait movies sideways with a display matrix.
    if (const auto* matrix = reinterpret_cast<const int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        double theta = -av_display_rotation_get(matrix);
        theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
        const int quarter = static_cast<int>(std::lround(theta / 90)) % 4;
        if (quarter != 0) image = image.transformed(QTransform().rotate(90.0 * quarter));
    }
    return image;
}

std::optional<QImage> firstFrame(const std::filesystem::path& file, int box) {
    try {
        return decode(file, box);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::VideoModule, {&pelmar::firstFrame})
