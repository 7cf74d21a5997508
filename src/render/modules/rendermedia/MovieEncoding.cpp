// The exported movie: H.264 in MP4 or HEVC in QuickTime, AAC sound, the
// index moved to the front when the file is finished.
#include "render/modules/rendermedia/FrameBuffers.h"
#include "render/modules/rendermedia/MediaSource.h"

#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace pelmar::rendermedia {

namespace {

constexpr int kSampleRate = SoundDecoder::rate;

// finish closes pb itself and leaves it null, so the file is closed here only when the movie is
// dropped before that. No trailer is written in that case. avformat_free_context does not close
// pb, hence the explicit call.
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

RenderError videoRefused() { return RenderError::writer(QStringLiteral("The video input was refused.")); }
RenderError audioRefused() { return RenderError::writer(QStringLiteral("The audio input was refused.")); }

// Pictures come from picture or sharedPicture and go through video; sound goes through audio,
// which cuts it into blocks. Both end in send, which encodes and muxes. Video and audio each have
// their own codec, stream and packet and share only output_, whose writes mux_ guards. Call
// endVideo and endAudio before finish, or what the encoders still hold is lost.
class Movie final : public MovieEncoder {
public:
    static std::expected<std::unique_ptr<Movie>, RenderError> create(const MovieSettings& settings);

    Movie() = default;
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;
    ~Movie() override {
        // Pictures still out return their memory when they go.
        if (pictures_) av_buffer_pool_uninit(&pictures_);
    }

    // Hands out a tagged but unfilled picture: a recycled buffer still holds earlier contents, so
    // the caller must write the whole of it. Without a pool, or when the pool yields nothing,
    // FFmpeg allocates the planes.
    std::expected<std::unique_ptr<EncoderPicture>, RenderError> picture() const override {
        auto picture = std::make_unique<Picture>();
        AVFrame* yuv = picture->frame.get();
        if (!yuv) return std::unexpected(writerError(AVERROR(ENOMEM)));
        tag(yuv);
        // The encoder copies each picture in, so a few buffers go round.
        if (AVBufferRef* buffer = pictures_ ? av_buffer_pool_get(pictures_) : nullptr) {
            // The frame owns the buffer from here, so freeing the frame returns it to the pool,
            // also on the error path below.
            yuv->buf[0] = buffer;
            if (const int filled = av_image_fill_arrays(yuv->data, yuv->linesize, buffer->data, AV_PIX_FMT_YUV420P,
                                                        size_.width(), size_.height(), kPictureAlign);
                filled < 0)
                return std::unexpected(writerError(filled));
            yuv->extended_data = yuv->data;
        } else if (const int got = av_frame_get_buffer(yuv, 0); got < 0) {
            return std::unexpected(writerError(got));
        }
        // Strides can be wider than the picture because of the alignment, so step from line to
        // line by them and not by the width.
        for (int k = 0; k < 3; ++k) {
            picture->planes[k] = yuv->data[k];
            picture->strides[k] = yuv->linesize[k];
        }
        return picture;
    }

    // Passes a decoded picture on without copying its pixels. Null is no error but means that this
    // frame cannot be shared, and a picture from picture() has to be filled instead. The planes
    // are the decoder's own memory, so writing to them would change its picture too.
    std::unique_ptr<EncoderPicture> sharedPicture(const VideoFrame& frame) const override {
        const AVFrame* decoded = decodedYuv420(frame, size_, colours_.samples());
        if (!decoded) return nullptr;
        // A new frame over the decoded one's buffers: none of its side data
        // or picture type reaches the encoder.
        auto picture = std::make_unique<Picture>();
        AVFrame* yuv = picture->frame.get();
        if (!yuv) return nullptr;
        tag(yuv);
        // The planes may lie in one buffer or in several, so each one present is referenced. The
        // references keep the memory alive after the decoder lets go of it; if one fails, those
        // already taken go with the frame.
        for (int k = 0; k < AV_NUM_DATA_POINTERS && decoded->buf[k]; ++k)
            if (!(yuv->buf[k] = av_buffer_ref(decoded->buf[k]))) return nullptr;
        for (int k = 0; k < 3; ++k) {
            picture->planes[k] = yuv->data[k] = decoded->data[k];
            picture->strides[k] = yuv->linesize[k] = decoded->linesize[k];
        }
        return picture;
    }

    // Takes the picture over and drops it on return; an encoder that needs it longer holds its own
    // copy or reference. A null picture, or one not made by this class, gives "append failed".
    std::expected<void, RenderError> video(std::unique_ptr<EncoderPicture> picture, std::int64_t index) override {
        auto* yuv = dynamic_cast<Picture*>(picture.get());
        if (!yuv) return std::unexpected(RenderError::writer(QStringLiteral("append failed")));
        // The codec's time base is one frame, so the index itself is the timestamp: picture n
        // shows at n / framesPerSecond seconds. Indices must rise from call to call.
        yuv->frame->pts = index;
        return send(video_.get(), videoStream_, yuv->frame.get(), videoPacket_.get());
    }

    // Takes interleaved stereo, two samples per frame, in pieces of any length, and encodes only
    // whole blocks. With AAC's block of 1024 frames, 2500 frames on an empty pending_ are 5000
    // samples: two blocks use 4096, and 904 samples (452 frames) wait for the next call.
    std::expected<void, RenderError> audio(const std::int16_t* samples, std::size_t frames) override {
        if (!audio_) return std::unexpected(audioRefused());
        pending_.insert(pending_.end(), samples, samples + frames * 2);
        std::size_t used = 0;
        const auto block = std::size_t(audio_->frame_size);
        while (pending_.size() - used >= block * 2) {
            if (auto sent = encodeSound(pending_.data() + used, block); !sent) return sent;
            used += block * 2;
        }
        // Erased once after the loop, so the remainder is moved down a single time and not after
        // each block.
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
        return {};
    }

    std::expected<void, RenderError> endVideo() override {
        // The null frame makes the encoder release the pictures it held back for reordering and
        // look-ahead.
        return send(video_.get(), videoStream_, nullptr, videoPacket_.get());
    }

    std::expected<void, RenderError> endAudio() override {
        // A movie without sound ends its audio successfully, although audio() refuses samples for
        // it.
        if (!audio_) return {};
        // The encoder takes a short last block.
        if (!pending_.empty()) {
            // pending_ counts samples and encodeSound counts frames, hence the halving. Only the
            // last block may be short, so no sound may follow this.
            if (auto sent = encodeSound(pending_.data(), pending_.size() / 2); !sent) return sent;
            pending_.clear();
        }
        return send(audio_.get(), audioStream_, nullptr, audioPacket_.get());
    }

    std::expected<void, RenderError> finish() override {
        const std::lock_guard lock(mux_);
        // The trailer flushes packets still waiting to be interleaved and, with faststart,
        // rewrites the file to put the index first. It can therefore take a while and fail like
        // any other write.
        if (const int written = av_write_trailer(output_.get()); written < 0)
            return std::unexpected(writerError(written));
        // The result matters because closing writes out the last buffered bytes, so a full disk
        // may show only here.
        if (const int closed = avio_closep(&output_->pb); closed < 0) return std::unexpected(writerError(closed));
        return {};
    }

private:
    // The movie's pixel format, size and colours.
    void tag(AVFrame* yuv) const {
        yuv->format = AV_PIX_FMT_YUV420P;
        yuv->width = size_.width();
        yuv->height = size_.height();
        yuv->color_primaries = AVColorPrimaries(colours_.primaries);
        yuv->color_trc = AVColorTransferCharacteristic(colours_.transfer);
        yuv->colorspace = AVColorSpace(colours_.matrix);
        yuv->color_range = AVCOL_RANGE_MPEG;
    }

    // The base's plane pointers lead into this frame's memory and hold only while the picture
    // lives. The allocation can fail, so whoever makes a Picture checks `frame` for null.
    struct Picture final : EncoderPicture {
        FramePtr frame{av_frame_alloc()};
    };

    // Interleaved 16-bit samples into the encoder's planar float.
    std::expected<void, RenderError> encodeSound(const std::int16_t* samples, std::size_t frames) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected(writerError(AVERROR(ENOMEM)));
        frame->format = audio_->sample_fmt;
        frame->sample_rate = kSampleRate;
        frame->nb_samples = int(frames);
        if (const int copied = av_channel_layout_copy(&frame->ch_layout, &audio_->ch_layout); copied < 0)
            return std::unexpected(writerError(copied));
        if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0) return std::unexpected(writerError(got));
        auto* left = reinterpret_cast<float*>(frame->data[0]);
        auto* right = reinterpret_cast<float*>(frame->data[1]);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = float(samples[2 * i]) / 32768.0f;
            right[i] = float(samples[2 * i + 1]) / 32768.0f;
        }
        // Timestamps count sample frames, as the codec's time base is 1 / kSampleRate. Blocks of
        // 1024 start at 0, 1024, 2048 and so on.
        frame->pts = audioPts_;
        audioPts_ += std::int64_t(frames);
        return send(audio_.get(), audioStream_, frame.get(), audioPacket_.get());
    }

    // Sends `frame` (null: the end) and muxes what the encoder hands out.
    std::expected<void, RenderError> send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame,
                                          AVPacket* packet) {
        const int sent = avcodec_send_frame(codec, frame);
        // AVERROR_EOF means the encoder was already told to end, so ending a stream twice is no
        // error.
        if (sent < 0 && sent != AVERROR_EOF) return std::unexpected(writerError(sent));
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return std::unexpected(writerError(got));
            packet->stream_index = stream->index;
            // The muxer may choose another time base for the stream when the header is written.
            // From 1/30 to 1/15360, for example, timestamp 2 becomes 1024.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            // Held only for the write, so video and sound can encode at the same time. The muxer
            // takes over the packet's data and leaves the packet blank for the next round.
            const std::lock_guard lock(mux_);
            if (const int written = av_interleaved_write_frame(output_.get(), packet); written < 0)
                return std::unexpected(writerError(written));
        }
    }

    // Lines and planes start on the widest SIMD alignment FFmpeg uses.
    static constexpr int kPictureAlign = 64;

    QSize size_;
    VideoColours colours_;
    AVBufferPool* pictures_ = nullptr;  // the pictures composed for the encoder
    OutputPtr output_;
    CodecPtr video_;
    CodecPtr audio_;
    // Both streams belong to output_ and are freed with it. audioStream_ stays null for a movie
    // without sound.
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    PacketPtr videoPacket_{av_packet_alloc()};
    PacketPtr audioPacket_{av_packet_alloc()};
    std::vector<std::int16_t> pending_;  // samples short of a whole block
    // Sample frames sent so far, which is also the timestamp of the next block.
    std::int64_t audioPts_ = 0;
    // Guards output_ once the movie is made; the codecs and pending_ are outside it.
    std::mutex mux_;
};

// The order is fixed: an encoder is opened before its parameters are copied to its stream, and
// both streams exist before the header is written. On any failure the half-built movie is dropped,
// and its members free what was made so far.
std::expected<std::unique_ptr<Movie>, RenderError> Movie::create(const MovieSettings& settings) {
    const bool mov = settings.container == MovieSettings::Container::mov;
    const QSize size = settings.size;
    // In yuv420p one chroma sample covers 2x2 pixels, so an odd side has no exact chroma plane.
    if (size.width() < 2 || size.height() < 2 || size.width() % 2 || size.height() % 2) return std::unexpected(videoRefused());
    auto movie = std::make_unique<Movie>();
    movie->size_ = size;
    movie->colours_ = settings.colours;
    // If the size cannot be worked out or the pool cannot be made, pictures_ stays null and
    // picture() uses FFmpeg's allocator.
    if (const int bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, size.width(), size.height(), kPictureAlign);
        bytes > 0)
        movie->pictures_ = largePagePool(std::size_t(bytes) + AV_INPUT_BUFFER_PADDING_SIZE);
    // Both packets were allocated by the member initialisers, which cannot report a failure
    // themselves.
    if (!movie->videoPacket_ || !movie->audioPacket_)
        return std::unexpected(writerError(AVERROR(ENOMEM)));

    // Named with "file:" so that nothing in the path reads as a protocol.
    const std::string url = "file:" + std::filesystem::absolute(settings.file).string();
    AVFormatContext* raw = nullptr;
    if (const int made = avformat_alloc_output_context2(&raw, nullptr, mov ? "mov" : "mp4", url.c_str()); made < 0)
        return std::unexpected(writerError(made));
    // output_ owns the context from here, so the returns below need no cleanup; `raw` only borrows
    // it.
    movie->output_.reset(raw);
    // This list applies when the muxer opens the file itself, as the faststart pass does to read
    // it back. The avio_open2 call below needs its own. The context frees the string.
    raw->protocol_whitelist = av_strdup("file");
    // Such containers keep the codec's parameter sets in the file header. The encoder must hear of
    // it before it is opened, as it then puts them in extradata.
    const bool globalHeader = raw->oformat->flags & AVFMT_GLOBALHEADER;

    // Video: the average bit rate; H.264 at the chosen preset and parameters.
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(mov ? "libx265" : "libx264");
    if (!videoCodec) return std::unexpected(videoRefused());
    movie->video_.reset(avcodec_alloc_context3(videoCodec));
    AVCodecContext* video = movie->video_.get();
    if (!video) return std::unexpected(writerError(AVERROR(ENOMEM)));
    video->width = size.width();
    video->height = size.height();
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, framesPerSecond};
    video->framerate = {framesPerSecond, 1};
    video->sample_aspect_ratio = {1, 1};
    video->bit_rate = settings.bitRate;
    video->color_primaries = AVColorPrimaries(settings.colours.primaries);
    video->color_trc = AVColorTransferCharacteristic(settings.colours.transfer);
    video->colorspace = AVColorSpace(settings.colours.matrix);
    video->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* videoOptions = nullptr;
    if (mov) {
        av_dict_set(&videoOptions, "x265-params", "log-level=error", 0);
    } else {
        av_dict_set(&videoOptions, "preset", MovieSettings::h264Preset, 0);
        if (*MovieSettings::h264Params) av_dict_set(&videoOptions, "x264-params", MovieSettings::h264Params, 0);
    }
    // x264 counts the affinity mask's CPUs but not a cgroup quota: told the
    // usable ones, it keeps its own number of frame threads per CPU.
    if (!mov && settings.cpus > 0) video->thread_count = std::max(1, settings.cpus * 3 / 2);
    const int videoOpened = avcodec_open2(video, videoCodec, &videoOptions);
    av_dict_free(&videoOptions);
    if (videoOpened < 0) return std::unexpected(videoRefused());
    movie->videoStream_ = avformat_new_stream(raw, nullptr);
    // Copied only after the encoder is open, since opening fills in extradata, which the header
    // needs.
    if (!movie->videoStream_ || avcodec_parameters_from_context(movie->videoStream_->codecpar, video) < 0)
        return std::unexpected(videoRefused());
    movie->videoStream_->time_base = video->time_base;
    movie->videoStream_->avg_frame_rate = video->framerate;
    // QuickTime players play HEVC only with the parameter sets in the sample description.
    if (mov) movie->videoStream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    if (settings.audio) {
        const AVCodec* audioCodec = avcodec_find_encoder_by_name("aac");
        if (!audioCodec) return std::unexpected(audioRefused());
        movie->audio_.reset(avcodec_alloc_context3(audioCodec));
        AVCodecContext* audio = movie->audio_.get();
        if (!audio) return std::unexpected(writerError(AVERROR(ENOMEM)));
        // encodeSound writes floats to data[0] and data[1], so the sample format and the two
        // channels set here must change together with it.
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = kSampleRate;
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = audioBitRate;
        audio->time_base = {1, kSampleRate};
        if (globalHeader) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Opening also sets frame_size, the block length audio() cuts by.
        if (avcodec_open2(audio, audioCodec, nullptr) < 0) return std::unexpected(audioRefused());
        movie->audioStream_ = avformat_new_stream(raw, nullptr);
        if (!movie->audioStream_ || avcodec_parameters_from_context(movie->audioStream_->codecpar, audio) < 0)
            return std::unexpected(audioRefused());
        movie->audioStream_->time_base = audio->time_base;
    }

    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    // Opening for writing empties an existing file. It comes after both encoders were accepted, so
    // a refused setting leaves that file as it was.
    const int opened = avio_open2(&raw->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (opened < 0) return std::unexpected(writerError(opened));
    // Laid out for network use: the index goes before the media in a second pass.
    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    // May replace the streams' time bases, so packets are rescaled in send and not with the values
    // set above.
    const int started = avformat_write_header(raw, &muxOptions);
    av_dict_free(&muxOptions);
    if (started < 0) return std::unexpected(writerError(started));
    return movie;
}

}  // namespace

std::expected<std::unique_ptr<MovieEncoder>, RenderError> createMovie(const MovieSettings& settings) {
    auto movie = Movie::create(settings);
    if (!movie) return std::unexpected(movie.error());
    // The unique_ptr to Movie is converted by hand, because callers know only the MovieEncoder
    // interface.
    return std::unique_ptr<MovieEncoder>(std::move(*movie));
}

}  // namespace pelmar::rendermedia
