// A take's sound track: AAC in a fragmented M4A, one continuous stream.
#include "recorder/core/SoundContinuity.h"
#include "recorder/modules/recordmedia/MovieFile.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"

#include <algorithm>
#include <vector>

namespace pelmar::recordmedia {

using namespace pelmar::ffmpeg;

namespace {

// Blocks pass through in one direction: write() places them on the stream and appends them to
// pending_, encodeWhole() cuts off full encoder blocks, encodeBlock() makes each a frame, and
// send() moves the finished packets to the file. finish() pads, then empties pending_, the encoder
// and the file in that order, since each may still hold sound for the next.
class SoundTrack final : public TrackSink {
public:
    explicit SoundTrack(int rate) : continuity_(rate), rate_(rate) {}
    static std::expected<std::unique_ptr<SoundTrack>, PlatformError> create(const SoundTrackSettings& settings);

    // Also runs when create() gives up early, perhaps before there is a file; after a finish()
    // that succeeded it changes nothing.
    ~SoundTrack() override { cancel(); }

    std::expected<void, PlatformError> write(const TrackSample& sample, MediaTime out) override {
        if (!file_->open()) return std::unexpected(refused(QStringLiteral("The track is closed.")));
        const auto* sound = std::get_if<TrackSound>(&sample.data);
        // A sample of another kind, or with another channel count, is passed over without an error
        // and without moving the stream on.
        if (!sound || !sound->samples || sound->channels != channels_) return {};
        // Silence and skip count frames, so both are multiplied by the channels. With 480 stereo
        // frames and a skip of 100, the loop starts at sample 200 and appends the other 760.
        const SoundContinuity::Placement place = continuity_.place(out, std::int64_t(sound->frames));
        pending_.insert(pending_.end(), std::size_t(place.silence) * std::size_t(channels_), 0.0f);
        for (std::size_t i = std::size_t(place.skip) * std::size_t(channels_); i < sound->frames * std::size_t(channels_); ++i)
            pending_.push_back(float(sound->samples[i]) / 32768.0f);
        return encodeWhole();
    }

    std::expected<void, PlatformError> finish(MediaTime end) override {
        if (!file_->open()) return std::unexpected(refused(QStringLiteral("The track is closed.")));
        // Silence up to the take's end, so the track is as long as the others.
        const std::int64_t pad = continuity_.padTo(end);
        pending_.insert(pending_.end(), std::size_t(pad) * std::size_t(channels_), 0.0f);
        continuity_.advance(pad);
        if (auto encoded = encodeWhole(); !encoded) return encoded;
        // Less than a block is left here. A short block may only be the last one, so this has to
        // follow the padding and encodeWhole().
        if (!pending_.empty()) {  // the encoder takes a short last block
            if (auto last = encodeBlock(pending_.size() / std::size_t(channels_)); !last) return last;
            pending_.clear();
        }
        // The encoder holds back some sound; a null frame makes it hand out the rest, which must
        // be stored before the file gets its trailer.
        if (auto flushed = send(nullptr); !flushed) return flushed;
        return file_->finish();
    }

    void cancel() override {
        if (file_) file_->abandon();
    }

private:
    std::expected<void, PlatformError> encodeWhole() {
        // Set by the encoder when it was opened. FFmpeg's AAC encoder takes 1024 frames, so 2500
        // pending ones give two blocks and leave 452 for the next call.
        const auto block = std::size_t(codec_->frame_size);
        while (pending_.size() >= block * std::size_t(channels_))
            if (auto encoded = encodeBlock(block); !encoded) return encoded;
        return {};
    }

    // The first `frames` pending frames, planar float.
    std::expected<void, PlatformError> encodeBlock(std::size_t frames) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
        // Format, frame count and layout come before av_frame_get_buffer, which works out the size
        // of the planes from them.
        frame->format = codec_->sample_fmt;
        frame->sample_rate = rate_;
        frame->nb_samples = int(frames);
        if (const int copied = av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout); copied < 0)
            return std::unexpected(ffmpegError(copied));
        if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0) return std::unexpected(ffmpegError(got));
        for (int c = 0; c < channels_; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            // Undoes the interleaving: in stereo, frame 3 of channel 1 is pending_[3 * 2 + 1], the
            // eighth sample.
            for (std::size_t i = 0; i < frames; ++i) plane[i] = pending_[i * std::size_t(channels_) + std::size_t(c)];
        }
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(frames * std::size_t(channels_)));
        // Counted in frames sent, not taken from the blocks' times, as the time base is 1/rate:
        // with blocks of 1024 the third starts at 2048, whatever gaps were filled before.
        frame->pts = pts_;
        pts_ += std::int64_t(frames);
        return send(frame.get());
    }

    std::expected<void, PlatformError> send(const AVFrame* frame) {
        const int sent = avcodec_send_frame(codec_.get(), frame);
        // AVERROR_EOF means that the encoder was already told of the end, so a repeated flush goes
        // on to collect what is left.
        if (sent < 0 && sent != AVERROR_EOF) return std::unexpected(ffmpegError(sent, QStringLiteral("Encoding failed.")));
        for (;;) {
            const int got = avcodec_receive_packet(codec_.get(), packet_.get());
            // Taking packets until the encoder wants input (EAGAIN) or has ended (EOF) leaves it
            // ready for the next frame.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return std::unexpected(ffmpegError(got, QStringLiteral("Encoding failed.")));
            packet_->stream_index = stream_->index;
            av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            const auto stored = file_->store(packet_.get());
            // The muxer leaves the packet's reference with the caller, and packet_ is used again,
            // so it is released before the result is looked at.
            av_packet_unref(packet_.get());
            if (!stored) return stored;
        }
    }

    SoundContinuity continuity_;
    int rate_;
    int channels_ = 1;
    std::unique_ptr<MovieFile> file_;
    CodecPtr codec_;
    // Belongs to the muxer in file_ and goes with it, so it must not be used once the file is
    // closed.
    AVStream* stream_ = nullptr;
    PacketPtr packet_{av_packet_alloc()};
    std::vector<float> pending_;  // interleaved, short of a whole block
    std::int64_t pts_ = 0;
};

// The order matters: the file says whether the encoder needs global headers, which must be set
// before it is opened; the stream copies the opened encoder's parameters; the header is written
// last.
std::expected<std::unique_ptr<SoundTrack>, PlatformError> SoundTrack::create(const SoundTrackSettings& settings) {
    auto track = std::make_unique<SoundTrack>(settings.rate);
    // A count of zero or less becomes mono.
    track->channels_ = std::max(1, settings.channels);
    if (!track->packet_) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    auto file = MovieFile::create(settings.file, "ipod");
    if (!file) return std::unexpected(file.error());
    track->file_ = std::move(*file);
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder) return std::unexpected(refused(QStringLiteral("The AAC encoder is missing.")));
    track->codec_.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* codec = track->codec_.get();
    if (!codec) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = settings.rate;
    av_channel_layout_default(&codec->ch_layout, track->channels_);
    codec->bit_rate = settings.bitRate;
    codec->time_base = {1, settings.rate};
    if (track->file_->globalHeader()) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(codec, encoder, nullptr); opened < 0)
        return std::unexpected(ffmpegError(opened, QStringLiteral("The AAC encoder refused the track.")));
    auto stream = track->file_->addStream(codec);
    if (!stream) return std::unexpected(stream.error());
    track->stream_ = *stream;
    if (auto started = track->file_->start(); !started) return std::unexpected(started.error());
    return track;
}

}  // namespace

// Hands the track out as a plain TrackSink; an error passes through unchanged.
std::expected<std::unique_ptr<TrackSink>, PlatformError> createSoundTrack(const SoundTrackSettings& settings) {
    auto track = SoundTrack::create(settings);
    if (!track) return std::unexpected(track.error());
    return std::unique_ptr<TrackSink>(std::move(*track));
}

}  // namespace pelmar::recordmedia
