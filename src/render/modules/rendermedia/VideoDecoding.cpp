// Pictures of one video track: decoded forwards, held by reference, and
// turned into BGRA only when asked for.
#include "render/modules/rendermedia/MediaSource.h"

#include "platform/core/YuvMatrix.h"
#include "render/core/ImagePool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace pelmar::rendermedia {

namespace {

// The matrix of a limited-range yuv420p picture of even sides in BT.601
// (untagged pictures read as BT.601, as players read them) or BT.709;
// nothing for any other picture.
std::optional<YuvMatrix::Matrix> directMatrix(const AVFrame* f) {
    if (f->format != AV_PIX_FMT_YUV420P || f->color_range == AVCOL_RANGE_JPEG || f->width % 2 || f->height % 2)
        return std::nullopt;
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return YuvMatrix::Matrix::bt709;
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return YuvMatrix::Matrix::bt601;
    default: return std::nullopt;
    }
}

// One swscale context for the pictures of a stream, rebuilt when their
// size, format or colours change. Frames share it, under its lock.
class Converter {
public:
    QImage image(const AVFrame* frame) {
        const auto format = AVPixelFormat(frame->format);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        if (!descriptor || frame->width <= 0 || frame->height <= 0) return {};
        const bool alpha = descriptor->flags & AV_PIX_FMT_FLAG_ALPHA;
        // Straight alpha from the converter; opaque pictures are already premultiplied.
        QImage image = pictures_.take(QSize(frame->width, frame->height),
                                      alpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return {};

        // Limited-range 4:2:0 in either matrix is turned by our own rounded
        // conversion: swscale's fast one truncates, a step darker than the
        // export's direct way from the same picture.
        if (const std::optional<YuvMatrix::Matrix> matrix = directMatrix(frame)) {
            YuvMatrix::toBgra({frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1],
                               frame->linesize[2]},
                              frame->width, frame->height, *matrix, image.bits(), image.bytesPerLine());
            return image;
        }
        const std::lock_guard lock(mutex_);
        // Untagged pictures get swscale's own default, BT.601, as players do.
        const Key key{frame->width, frame->height, format,
                      frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame->colorspace),
                      frame->color_range == AVCOL_RANGE_JPEG || descriptor->flags & AV_PIX_FMT_FLAG_RGB};
        if (!context_ || !(key == key_)) {
            context_.reset(sws_getContext(key.width, key.height, format, key.width, key.height, AV_PIX_FMT_BGRA,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!context_) return {};
            sws_setColorspaceDetails(context_.get(), sws_getCoefficients(key.matrix), key.full,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            key_ = key;
        }
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(context_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        return alpha ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied) : image;
    }

private:
    struct Key {
        int width, height;
        AVPixelFormat format;
        int matrix;
        bool full;
        bool operator==(const Key&) const = default;
    };
    std::mutex mutex_;
    ImagePool pictures_;  // every pixel is written by the converter
    SwsPtr context_;
    Key key_{};
};

class Frame final : public VideoFrame {
public:
    Frame(FramePtr frame, double time, std::shared_ptr<Converter> converter)
        : frame_(std::move(frame)), time_(time), converter_(std::move(converter)) {}

    double time() const override { return time_; }
    const AVFrame* frame() const { return frame_.get(); }
    QImage image() const override { return converter_->image(frame_.get()); }

    bool yuv420(QSize size, Yuv420::Matrix target, std::uint8_t* const planes[3],
                const int strides[3]) const override {
        const AVFrame* f = frame_.get();
        const std::optional<YuvMatrix::Matrix> matrix = directMatrix(f);
        if (!matrix || f->width != size.width() || f->height != size.height()) return false;
        const bool same = (*matrix == YuvMatrix::Matrix::bt601) == (target == Yuv420::Matrix::bt601);
        if (same) {
            for (int k = 0; k < 3; ++k) {
                const int rows = k ? f->height / 2 : f->height, bytes = k ? f->width / 2 : f->width;
                for (int row = 0; row < rows; ++row)
                    std::memcpy(planes[k] + std::ptrdiff_t(row) * strides[k],
                                f->data[k] + std::ptrdiff_t(row) * f->linesize[k], std::size_t(bytes));
            }
            return true;
        }
        if (*matrix != YuvMatrix::Matrix::bt601) return false;  // only BT.601 to BT.709 is done directly
        YuvMatrix::bt601ToBt709({f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], f->linesize[2]},
                                f->width, f->height,
                                {planes[0], planes[1], planes[2], strides[0], strides[1], strides[2]});
        return true;
    }

    bool yuvPlanes(QSize size, Yuv420::Matrix target, const std::uint8_t* planes[3],
                   int strides[3]) const override {
        const AVFrame* f = frame_.get();
        const std::optional<YuvMatrix::Matrix> matrix = directMatrix(f);
        if (!matrix || f->width != size.width() || f->height != size.height() || (*matrix == YuvMatrix::Matrix::bt601) != (target == Yuv420::Matrix::bt601)) return false;
        for (int k = 0; k < 3; ++k) {
            planes[k] = f->data[k];
            strides[k] = f->linesize[k];
        }
        return true;
    }

private:
    FramePtr frame_;
    double time_;
    std::shared_ptr<Converter> converter_;
};

class Decoder final : public VideoDecoder {
public:
    Decoder(std::unique_ptr<MediaSource> source, AVStream* stream, CodecPtr codec)
        : source_(std::move(source)), stream_(stream), codec_(std::move(codec)) {}

    std::expected<void, RenderError> seek(double seconds) override {
        if (auto sought = source_->seek(stream_, seconds, codec_.get()); !sought) return sought;
        draining_ = false;
        target_ = std::int64_t(std::max(0.0, seconds) / av_q2d(stream_->time_base));
        latestSent_ = std::numeric_limits<std::int64_t>::min();
        sentCount_ = 0;
        return {};
    }

    std::expected<std::shared_ptr<const VideoFrame>, RenderError> next() override {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (!frame) return std::unexpected(readerError(AVERROR(ENOMEM)));
            const int received = avcodec_receive_frame(codec_.get(), frame.get());
            if (received == 0) {
                const std::int64_t pts =
                    frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
                return std::make_shared<Frame>(std::move(frame), secondsAt(stream_, pts), converter_);
            }
            if (received == AVERROR_EOF) return nullptr;
            // A picture that did not decode is skipped, as players do.
            if (received == AVERROR_INVALIDDATA) continue;
            if (received != AVERROR(EAGAIN)) return std::unexpected(readerError(received));
            if (auto fed = feed(); !fed) return std::unexpected(fed.error());
        }
    }

    void aim(double seconds) override {
        if (!(seconds >= 0)) return;
        target_ = std::max(target_, std::int64_t(seconds / av_q2d(stream_->time_base)));
    }

    void askOnly(std::function<bool(double from, double until)> asked) override { asked_ = std::move(asked); }

    std::optional<std::int64_t> keyFrameBefore(double seconds) const override {
        // The lookup av_seek_frame makes for the same target: the index holds
        // decode times, and the seek lands on the last key frame shown by then,
        // which with reordered pictures is decoded `keyLead_` before it shows.
        const auto target = std::int64_t(std::max(0.0, seconds) / av_q2d(stream_->time_base)) - keyLead_;
        const int found = av_index_search_timestamp(stream_, target, AVSEEK_FLAG_BACKWARD);
        if (found < 0) return std::nullopt;
        return found;
    }

private:
    // Hands the decoder the next packet of the stream, or the end.
    std::expected<void, RenderError> feed() {
        if (draining_) return std::unexpected(readerError(AVERROR_EOF));  // cannot happen: EOF was returned
        auto fed = source_->feed(stream_, codec_.get(), packet_.get(),
                                 [this](const AVPacket& packet) { catchUp(packet); });
        if (!fed) return std::unexpected(fed.error());
        draining_ = *fed;
        return {};
    }

    // On the way from a key frame to the seek target (or the aim), a picture
    // that is shown before one already sent (still not after the target) is
    // never on screen: when no other picture refers to it, it is not decoded.
    // The picture on screen at the target is always decoded.
    void catchUp(const AVPacket& packet) {
        const std::int64_t pts = packet.pts;
        if (packet.flags & AV_PKT_FLAG_KEY && pts != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE)
            keyLead_ = std::max<std::int64_t>(0, pts - packet.dts);
        const bool passed = pts != AV_NOPTS_VALUE && pts < latestSent_ && latestSent_ <= target_;
        codec_->skip_frame = passed || unasked(pts) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (pts != AV_NOPTS_VALUE) {
            latestSent_ = std::max(latestSent_, pts);
            sent_[sentCount_ % sent_.size()] = pts;
            ++sentCount_;
        }
    }

    // Whether the caller asks for no time while the picture at `pts` is on
    // screen. It shows until the next picture in presentation order, which is
    // not after the earliest later one sent so far: a picture reordered
    // behind later ones is bounded; one with nothing later sent yet is not.
    bool unasked(std::int64_t pts) const {
        if (!asked_ || pts == AV_NOPTS_VALUE) return false;
        std::int64_t until = std::numeric_limits<std::int64_t>::max();
        for (std::size_t k = 0; k < std::min(sentCount_, sent_.size()); ++k)
            if (sent_[k] > pts) until = std::min(until, sent_[k]);
        if (until == std::numeric_limits<std::int64_t>::max()) return false;
        return !asked_(secondsAt(stream_, pts), secondsAt(stream_, until));
    }

    std::unique_ptr<MediaSource> source_;
    AVStream* stream_;
    CodecPtr codec_;
    PacketPtr packet_{av_packet_alloc()};
    std::shared_ptr<Converter> converter_ = std::make_shared<Converter>();
    bool draining_ = false;
    std::int64_t target_ = std::numeric_limits<std::int64_t>::min();  // of the last seek or aim, in stream ticks
    std::int64_t latestSent_ = std::numeric_limits<std::int64_t>::min();
    std::array<std::int64_t, 16> sent_{};        // the last pictures sent since the seek, by presentation time
    std::size_t sentCount_ = 0;                  // pictures sent since the seek
    std::function<bool(double, double)> asked_;  // empty: every time is asked for
    std::int64_t keyLead_ = 0;  // stream ticks from a key frame's decoding to its showing, as last read
};

}  // namespace

const AVFrame* decodedYuv420(const VideoFrame& frame, QSize size, Yuv420::Matrix matrix) {
    const auto* own = dynamic_cast<const Frame*>(&frame);
    if (!own) return nullptr;
    const AVFrame* f = own->frame();
    const std::optional<YuvMatrix::Matrix> in = directMatrix(f);
    if (!in || (*in == YuvMatrix::Matrix::bt601) != (matrix == Yuv420::Matrix::bt601) || f->width != size.width() ||
        f->height != size.height() || !f->buf[0] || f->nb_extended_buf > 0)
        return nullptr;
    return f;
}

std::expected<std::unique_ptr<VideoDecoder>, RenderError> openVideo(int fd, MediaKind kind, int index) {
    auto opened = MediaSource::openStream(fd, kind, index, AVMEDIA_TYPE_VIDEO, 0);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<Decoder>(std::move(opened->source), opened->stream, std::move(opened->codec));
}

}  // namespace pelmar::rendermedia
