// A take's video track: pictures converted to BT.709 yuv420p, encoded with
// libx264 and stored in a fragmented QuickTime movie.
#include "platform/core/YuvMatrix.h"
#include "recorder/core/ScreenPixels.h"
#include "recorder/modules/recordmedia/MovieFile.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"

#include <algorithm>
#include <sched.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace pelmar::recordmedia {

using namespace pelmar::ffmpeg;

namespace {

// Output times are nanoseconds; the track counts in 1/90000 s.
constexpr AVRational kNanoseconds{1, 1'000'000'000};
constexpr AVRational kTrackBase{1, 90000};
constexpr MediaTime kKeyInterval = std::chrono::seconds(2);
// Every encoded picture is handed out at once (no look-ahead, no frame
// threads): a take cut short keeps all but its last fragment, also on a
// still screen that sends a picture a second.
constexpr const char* kX264Params = "rc-lookahead=0:sync-lookahead=0:sliced-threads=1:mbtree=0:force-cfr=1";

// Slice threads for the encoder: one for each core this process may run on
// (the codec's default is a single thread, which cannot keep up with a busy
// 1080p screen on a small machine), at most four, past which more slices
// cost quality and gain little.
int encoderThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 1, 4);
}

AVPixelFormat pixelFormat(TrackPicture::Format format, bool fullRange) {
    switch (format) {
    case TrackPicture::Format::bgrx: return AV_PIX_FMT_BGR0;
    case TrackPicture::Format::yuv420p: return fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    case TrackPicture::Format::yuv422p: return fullRange ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    case TrackPicture::Format::yuyv422: return AV_PIX_FMT_YUYV422;
    }
    return AV_PIX_FMT_NONE;
}

class VideoTrack final : public TrackSink {
public:
    static std::expected<std::unique_ptr<VideoTrack>, PlatformError> create(const VideoTrackSettings& settings);

    ~VideoTrack() override { cancel(); }

    std::expected<void, PlatformError> write(const TrackSample& sample, MediaTime out) override {
        if (!file_->open()) return std::unexpected(refused(QStringLiteral("The track is closed.")));
        if (const auto* picture = std::get_if<TrackPicture>(&sample.data)) {
            if (auto converted = convert(*picture); !converted) return converted;
        } else if (!hasPicture_) {
            return {};  // nothing to repeat yet
        }
        std::int64_t pts = av_rescale_q(out.count(), kNanoseconds, kTrackBase);
        if (lastPts_ && pts <= *lastPts_) pts = *lastPts_ + 1;
        lastPts_ = pts;
        picture_->pts = pts;
        // A key picture at least every 2 s of new pictures; a still
        // screen's repeats need none, and one would cost as much as a
        // change of the whole screen.
        const bool repeat = !std::holds_alternative<TrackPicture>(sample.data);
        const bool key = !lastKey_ || (!repeat && out - *lastKey_ >= kKeyInterval);
        picture_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (key) lastKey_ = out;
        return encode(picture_.get());
    }

    std::expected<void, PlatformError> finish(MediaTime end) override {
        if (!file_->open()) return std::unexpected(refused(QStringLiteral("The track is closed.")));
        if (auto flushed = encode(nullptr); !flushed) return flushed;
        if (held_) {
            const std::int64_t endPts = av_rescale_q(end.count(), kNanoseconds, kTrackBase);
            held_->duration = std::max<std::int64_t>(1, endPts - held_->pts);
            if (auto stored = store(held_.get()); !stored) return stored;
            held_.reset();
        }
        return file_->finish();
    }

    // What was written stays: the fragments before the last still play.
    void cancel() override { file_->abandon(); }

private:
    std::expected<void, PlatformError> convert(const TrackPicture& picture) {
        const AVPixelFormat format = pixelFormat(picture.format, picture.fullRange);
        // A side one pixel longer than the track's (rounded down to even) is
        // cropped; anything else is scaled to fit.
        const bool crop = picture.size.width() - size_.width() <= 1 && picture.size.height() - size_.height() <= 1 &&
                          picture.size.width() >= size_.width() && picture.size.height() >= size_.height();
        const QSize from = crop ? size_ : picture.size;
        if (const int writable = av_frame_make_writable(picture_.get()); writable < 0)
            return std::unexpected(ffmpegError(writable));
        if (crop && picture.format == TrackPicture::Format::bgrx) {
            // The screen's common case, in a quarter of swscale's time.
            ScreenPixels::toYuv420(picture.planes[0], picture.strides[0], size_.width(), size_.height(),
                                   {picture_->data[0], picture_->data[1], picture_->data[2], picture_->linesize[0],
                                    picture_->linesize[1], picture_->linesize[2]});
            hasPicture_ = true;
            return {};
        }
        if (crop && picture.format == TrackPicture::Format::yuv420p && !picture.fullRange) {
            // The camera's common case: only the matrix changes.
            YuvMatrix::bt601ToBt709({picture.planes[0], picture.planes[1], picture.planes[2], picture.strides[0],
                                        picture.strides[1], picture.strides[2]},
                                       size_.width(), size_.height(),
                                       {picture_->data[0], picture_->data[1], picture_->data[2], picture_->linesize[0],
                                        picture_->linesize[1], picture_->linesize[2]});
            hasPicture_ = true;
            return {};
        }
        if (!toYuv_ || from != fromSize_ || format != fromFormat_) {
            toYuv_.reset(sws_getContext(from.width(), from.height(), format, size_.width(), size_.height(),
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!toYuv_) return std::unexpected(refused(QStringLiteral("The picture format is not supported.")));
            // Cameras speak BT.601; the screen's RGB has no matrix of its own.
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            const bool rgb = picture.format == TrackPicture::Format::bgrx;
            const int* source = rgb ? bt709 : sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(toYuv_.get(), source, rgb || picture.fullRange ? 1 : 0, bt709, 0, 0, 1 << 16,
                                     1 << 16);
            fromSize_ = from;
            fromFormat_ = format;
        }
        const uint8_t* planes[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
        const int strides[4] = {int(picture.strides[0]), int(picture.strides[1]), int(picture.strides[2]), 0};
        sws_scale(toYuv_.get(), planes, strides, 0, from.height(), picture_->data, picture_->linesize);
        hasPicture_ = true;
        return {};
    }

    // Sends a picture (null: the end) and stores what the encoder hands out.
    std::expected<void, PlatformError> encode(const AVFrame* frame) {
        const int sent = avcodec_send_frame(codec_.get(), frame);
        if (sent < 0 && sent != AVERROR_EOF) return std::unexpected(ffmpegError(sent, QStringLiteral("Encoding failed.")));
        for (;;) {
            PacketPtr packet(av_packet_alloc());
            if (!packet) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
            const int got = avcodec_receive_packet(codec_.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return std::unexpected(ffmpegError(got, QStringLiteral("Encoding failed.")));
            av_packet_rescale_ts(packet.get(), codec_->time_base, stream_->time_base);
            // Each picture lasts until the next: the one before is stored
            // once this one's time is known.
            if (held_) {
                held_->duration = std::max<std::int64_t>(1, packet->pts - held_->pts);
                if (auto stored = store(held_.get()); !stored) return stored;
            }
            held_ = std::move(packet);
        }
    }

    std::expected<void, PlatformError> store(AVPacket* packet) {
        packet->stream_index = stream_->index;
        return file_->store(packet);
    }

    QSize size_;
    std::unique_ptr<MovieFile> file_;
    CodecPtr codec_;
    AVStream* stream_ = nullptr;
    SwsPtr toYuv_;
    QSize fromSize_;
    AVPixelFormat fromFormat_ = AV_PIX_FMT_NONE;
    FramePtr picture_{av_frame_alloc()};
    bool hasPicture_ = false;
    PacketPtr held_;
    std::optional<std::int64_t> lastPts_;
    std::optional<MediaTime> lastKey_;
};

std::expected<std::unique_ptr<VideoTrack>, PlatformError> VideoTrack::create(const VideoTrackSettings& settings) {
    const QSize size = settings.size;
    if (size.width() < 2 || size.height() < 2 || size.width() % 2 || size.height() % 2)
        return std::unexpected(refused(QStringLiteral("The track size is not even.")));
    auto track = std::make_unique<VideoTrack>();
    track->size_ = size;
    if (!track->picture_) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    auto file = MovieFile::create(settings.file, "mov");
    if (!file) return std::unexpected(file.error());
    track->file_ = std::move(*file);

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) return std::unexpected(refused(QStringLiteral("The H.264 encoder is missing.")));
    track->codec_.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* codec = track->codec_.get();
    if (!codec) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    const int rate = std::max(1, settings.framesPerSecond);
    codec->width = size.width();
    codec->height = size.height();
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = kTrackBase;
    codec->framerate = {rate, 1};
    codec->sample_aspect_ratio = {1, 1};
    codec->bit_rate = settings.bitRate;
    codec->gop_size = 2 * rate;
    codec->max_b_frames = 0;
    codec->thread_count = encoderThreads();
    codec->thread_type = FF_THREAD_SLICE;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_range = AVCOL_RANGE_MPEG;
    if (track->file_->globalHeader()) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    av_dict_set(&codecOptions, "preset", "veryfast", 0);
    av_dict_set(&codecOptions, "x264-params", kX264Params, 0);
    const int opened = avcodec_open2(codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (opened < 0) return std::unexpected(ffmpegError(opened, QStringLiteral("The H.264 encoder refused the track.")));

    auto stream = track->file_->addStream(codec);
    if (!stream) return std::unexpected(stream.error());
    track->stream_ = *stream;
    track->stream_->avg_frame_rate = codec->framerate;

    AVFrame* picture = track->picture_.get();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = size.width();
    picture->height = size.height();
    picture->color_primaries = AVCOL_PRI_BT709;
    picture->color_trc = AVCOL_TRC_BT709;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->color_range = AVCOL_RANGE_MPEG;
    if (const int got = av_frame_get_buffer(picture, 0); got < 0) return std::unexpected(ffmpegError(got));
    if (auto started = track->file_->start(); !started) return std::unexpected(started.error());
    return track;
}

}  // namespace

std::expected<std::unique_ptr<TrackSink>, PlatformError> createVideoTrack(const VideoTrackSettings& settings) {
    auto track = VideoTrack::create(settings);
    if (!track) return std::unexpected(track.error());
    return std::unique_ptr<TrackSink>(std::move(*track));
}

}  // namespace pelmar::recordmedia
