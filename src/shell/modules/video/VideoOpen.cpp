/*
 * Opens a movie through caller-supplied read callbacks and converts its decoded frames to QImage.
 * makeIo comes first, then openVideo on its result; displaySize and picture work on what that
 * opens. The AVIOContext stays the caller's and must outlive the OpenedVideo, whose container
 * reads through it. openVideo gives up at the first step that fails, and the owning members free
 * what was built by then.
 */
#include "shell/modules/video/VideoOpen.h"

#include <QTransform>

#include <cmath>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
}

namespace pelmar::video {

namespace {

// One above what a matching file extension alone scores, so the content itself has to match.
constexpr int kMinProbeScore = AVPROBE_SCORE_EXTENSION + 1;
constexpr int kProbeBytes = 1 << 20;
constexpr int kIoBuffer = 64 * 1024;

}  // namespace

// The buffer is taken from the context because FFmpeg may have replaced the one makeIo allocated;
// avio_context_free does not free it.
void IoFreer::operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
}

IoPtr makeIo(void* opaque, int (*read)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return nullptr;
    IoPtr io(avio_alloc_context(buffer, kIoBuffer, 0, opaque, read, nullptr, seek));
    if (!io) av_free(buffer);
    return io;
}

std::optional<OpenedVideo> openVideo(AVIOContext* io, const OpenOptions& options) {
    const AVInputFormat* container = nullptr;
    const int score = av_probe_input_buffer2(io, &container, "", nullptr, 0, kProbeBytes);
    if (score < kMinProbeScore || !container || av_match_list(container->name, options.formats, ',') <= 0)
        return std::nullopt;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::nullopt;
    raw->pb = io;
    // Keeps avformat from closing the input, which belongs to the caller.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback = options.interrupt;
    raw->io_open = &ffmpeg::refuseOpen;
    AVDictionary* dictionary = nullptr;
    av_dict_set(&dictionary, "format_whitelist", options.formats, 0);
    av_dict_set(&dictionary, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&raw, nullptr, container, &dictionary);
    av_dict_free(&dictionary);
    if (opened < 0) return std::nullopt;  // the context is freed on failure
    OpenedVideo video;
    video.format.reset(raw);
    if (avformat_find_stream_info(video.format.get(), nullptr) < 0) return std::nullopt;

    const AVCodec* codec = nullptr;
    // Asking for the codec limits the choice to streams that have a decoder.
    video.index = av_find_best_stream(video.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video.index < 0 || !codec) return std::nullopt;
    video.stream = video.format->streams[video.index];
    const AVCodecParameters* parameters = video.stream->codecpar;
    // Refused before any picture memory exists; the decoder checks each frame too.
    if (std::int64_t(std::max(0, parameters->width)) * std::max(0, parameters->height) > options.maxPixels)
        return std::nullopt;

    video.decoder.reset(avcodec_alloc_context3(codec));
    if (!video.decoder || avcodec_parameters_to_context(video.decoder.get(), parameters) < 0) return std::nullopt;
    // 1920x1080 is exactly 2073600 pixels and not yet large; 1920x1088 is, and gets four threads
    // when options.threads is 0.
    const bool large = std::int64_t(parameters->width) * parameters->height > 1920 * 1080;
    video.decoder->thread_count = options.threads > 0 ? options.threads : (large ? 4 : 1);
    video.decoder->max_pixels = options.maxPixels;
    if (avcodec_open2(video.decoder.get(), codec, nullptr) < 0) return std::nullopt;
    return video;
}

QSize displaySize(AVFormatContext* format, AVStream* stream, const AVFrame* frame) {
    const int width = frame ? frame->width : stream->codecpar->width;
    const int height = frame ? frame->height : stream->codecpar->height;
    double displayWidth = width;
    // 1440x1080 stored with a 4:3 sample ratio gives 1440 * 4 / 3 = 1920 by 1080. An unknown
    // ratio, 0/1, leaves the width as stored.
    const AVRational sar = av_guess_sample_aspect_ratio(format, stream, const_cast<AVFrame*>(frame));
    if (sar.num > 0 && sar.den > 0) displayWidth = width * av_q2d(sar);
    return QSize(std::max(1, static_cast<int>(std::lround(displayWidth))), std::max(1, height));
}

// The converter is kept while sizes and formats stay the same and replaced otherwise, so the
// pointer behind sws may change with each call; the caller frees the last one.
QImage picture(const AVFrame* frame, QSize size, int quarterTurns, SwsContext** sws) {
    *sws = sws_getCachedContext(*sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                size.width(), size.height(), AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr);
    if (!*sws) return {};
    // A movie that names its colours (BT.709 for high-definition recordings)
    // is converted with them; an untagged one keeps the converter's default.
    const auto* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (description && !(description->flags & AV_PIX_FMT_FLAG_RGB) && frame->colorspace != AVCOL_SPC_UNSPECIFIED) {
        const int* coefficients = sws_getCoefficients(frame->colorspace);
        const int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(*sws, coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
    }
    // RGB32 means native-endian 32-bit words in both Qt and FFmpeg, so the converter can write
    // straight into the image's rows.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return {};
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(*sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    // An odd number of turns swaps the sides: 960x540 comes out as 540x960.
    if (quarterTurns) image = image.transformed(QTransform().rotate(90.0 * quarterTurns));
    return image;
}

}  // namespace pelmar::video
