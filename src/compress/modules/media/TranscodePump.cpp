// The transcoding pump: the calling thread demuxes the source and hands each
// planned stream's packets through a bounded queue to that track's worker
// thread, which decodes and converts them (or copies them into the muxer);
// the track's encoder works one bounded queue behind on a thread of its own,
// so that decoding goes on while the encoder is busy. One lock guards the
// shared muxer.
#include "compress/modules/media/TranscodePump.h"

#include "compress/modules/media/MediaInput.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

namespace pelmar::media {

namespace {

using Capture::AudioSettings;
using Capture::TrackPlan;
using Capture::TranscodeJob;

// Packets waiting per track. The demuxer blocks when a track's queue is full,
// so a track the encoder is slow on holds the reading back instead of
// piling up memory.
constexpr std::size_t kQueuedPackets = 32;
// Decoded pictures or sample blocks waiting for the encoder.
constexpr std::size_t kQueuedFrames = 4;

struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

// What the threads of one run share: the stop, the failure flag, the queues'
// lock and signal, and the muxer with its lock.
struct Run {
    Run(std::stop_token s, AVFormatContext* in, AVFormatContext* out, const TranscodeJob& j,
        const Capture::Progress& p)
        : stop(std::move(s)), input(in), output(out), job(j), progress(p) {}

    std::stop_token stop;
    std::atomic<bool> failed{false};
    // Every queue's lock and signal, so that a failure wakes all waiters.
    std::vector<std::pair<std::mutex*, std::condition_variable_any*>> queues;
    std::mutex muxLock;
    AVFormatContext* input;
    AVFormatContext* output;
    const TranscodeJob& job;
    const Capture::Progress& progress;

    bool running() const { return !stop.stop_requested() && !failed.load(); }

    void fail() {
        failed = true;
        for (const auto& [lock, changed] : queues) {
            { std::lock_guard guard(*lock); }
            changed->notify_all();
        }
    }

    bool write(AVPacket* packet) {
        std::lock_guard lock(muxLock);
        return av_interleaved_write_frame(output, packet) >= 0;
    }
};

// A bounded queue between two threads of a run. The producer blocks while
// it is full, the consumer while it is empty; a stop or a failure wakes
// both. Each side is woken only when the other changed what it waits for.
template <typename Item>
class Queue {
public:
    Queue(Run& run, std::size_t capacity) : run_(run), capacity_(capacity) {
        run.queues.emplace_back(&lock_, &changed_);  // before any thread starts
    }

    // False when the run is stopping.
    bool push(Item item) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, run_.stop, [&] { return items_.size() < capacity_ || run_.failed; });
        if (!run_.running()) return false;
        items_.push_back(std::move(item));
        if (items_.size() == 1) changed_.notify_all();
        return true;
    }
    // The next item; null at the end or when the run is stopping.
    Item pop() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, run_.stop, [&] { return !items_.empty() || closed_ || run_.failed; });
        if (!run_.running() || items_.empty()) return nullptr;
        Item item = std::move(items_.front());
        items_.pop_front();
        if (items_.size() + 1 == capacity_) changed_.notify_all();
        return item;
    }
    // Nothing more will be pushed.
    void close() {
        {
            std::lock_guard lock(lock_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    Run& run_;
    const std::size_t capacity_;
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<Item> items_;
    bool closed_ = false;
};

class Track {
public:
    Track(Run& run, int position, AVStream* in, AVStream* out)
        : run_(run), position_(position), in_(in), out_(out), offset_(startOffset(run.input, in)) {}
    virtual ~Track() = default;

    // Sets up the codecs and the output stream's parameters, before the
    // header is written.
    virtual bool open() = 0;

    void start() {
        worker_ = std::thread([this] { work(); });
        if (encoder_) encoding_ = std::thread([this] { encodeQueued(); });
    }
    void join() {
        if (worker_.joinable()) worker_.join();
        frames_.close();
        if (encoding_.joinable()) encoding_.join();
    }

    // From the demuxing thread: false when the run is stopping.
    bool push(PacketPtr packet) { return packets_.push(std::move(packet)); }
    // No more packets will come.
    void close() { packets_.close(); }

protected:
    // Decoded or copied data of this track, `packet` being null at the end.
    virtual bool take(AVPacket* packet) = 0;

    // The first track's progress, from its source timestamps.
    void report(std::int64_t timestamp) {
        if (position_ != 0 || !run_.progress || timestamp == AV_NOPTS_VALUE) return;
        run_.progress(Capture::pumpProgress(static_cast<double>(timestamp) * av_q2d(in_->time_base),
                                            run_.job.duration));
    }

    // Hands `frame` to this track's encoder thread, which runs behind the
    // decoding so that neither waits for the other.
    bool encode(const AVFrame* frame) {
        FramePtr queued(av_frame_clone(frame));
        return queued && frames_.push(std::move(queued));
    }

    // Sends `packet` (null to drain) to the decoder and hands each picture or
    // block of samples to `use`.
    template <typename Use>
    bool decode(AVCodecContext* decoder, const AVPacket* packet, Use use) {
        if (avcodec_send_packet(decoder, packet) < 0 && packet) return true;  // a damaged packet is skipped
        for (;;) {
            const int got = avcodec_receive_frame(decoder, frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            const bool used = use(frame_.get());
            av_frame_unref(frame_.get());
            if (!used) return false;
        }
    }

    void copyDisplayMatrix() {
        std::size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(in_, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (!matrix) return;
        if (uint8_t* copy = av_stream_new_side_data(out_, AV_PKT_DATA_DISPLAYMATRIX, size))
            std::memcpy(copy, matrix, size);
    }

    // A frame's timestamp counted from the start of the file.
    std::int64_t timestampOf(const AVFrame* frame) const {
        const std::int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        return t == AV_NOPTS_VALUE ? t : t - offset_;
    }

    Run& run_;
    const int position_;
    AVStream* const in_;
    AVStream* const out_;
    const std::int64_t offset_;
    FramePtr frame_{av_frame_alloc()};
    CodecPtr encoder_;  // none for copied tracks

private:
    // One stage of the track on the calling thread, named after it (thread
    // names are cut at 15 bytes; the queue's full label is
    // "pelmar.transcode.<position>"). A failure fails the whole run.
    void stage(const char* prefix, const std::function<bool()>& body) {
        pthread_setname_np(pthread_self(), (prefix + std::to_string(position_)).c_str());
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        if (!ok) run_.fail();
    }

    void work() {
        stage("transcode.", [this] {
            while (PacketPtr packet = packets_.pop())
                if (!take(packet.get())) return false;
            // Finish writing: drain the decoder; the encoder drains once its
            // queue is closed.
            return !run_.running() || take(nullptr);
        });
        frames_.close();
    }

    // Sends `frame` (null to drain) and writes what the encoder hands out.
    bool send(const AVFrame* frame) {
        const int sent = avcodec_send_frame(encoder_.get(), frame);
        if (sent < 0 && sent != AVERROR_EOF) return false;
        for (;;) {
            const int got = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            packet_->stream_index = out_->index;
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, out_->time_base);
            if (!run_.write(packet_.get())) return false;
        }
    }

    void encodeQueued() {
        stage("encode.", [this] {
            while (FramePtr frame = frames_.pop())
                if (!send(frame.get())) return false;
            // The queue ends when the worker finished; drained only when all went well.
            return !run_.running() || send(nullptr);
        });
    }

    Queue<PacketPtr> packets_{run_, kQueuedPackets};
    Queue<FramePtr> frames_{run_, kQueuedFrames};
    PacketPtr packet_{av_packet_alloc()};
    std::thread worker_, encoding_;
};

// Packets written unchanged, only moved to the output's time base.
class CopyTrack final : public Track {
public:
    using Track::Track;

    bool open() override {
        if (avcodec_parameters_copy(out_->codecpar, in_->codecpar) < 0) return false;
        out_->codecpar->codec_tag = 0;
        // Apple's players want HEVC in MP4 tagged as hvc1.
        if (out_->codecpar->codec_id == AV_CODEC_ID_HEVC) out_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        out_->time_base = in_->time_base;
        out_->disposition = in_->disposition & AV_DISPOSITION_ATTACHED_PIC;
        copyDisplayMatrix();
        return true;
    }

protected:
    bool take(AVPacket* packet) override {
        if (!packet) return true;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset_;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset_;
        report(packet->pts);
        av_packet_rescale_ts(packet, in_->time_base, out_->time_base);
        packet->stream_index = out_->index;
        packet->pos = -1;
        return run_.write(packet);
    }
};

// H.264 with libx264 at the planned size, keeping the source's timestamps
// (screen recordings have variable frame rates) and its rotation.
class VideoTrack final : public Track {
public:
    VideoTrack(Run& run, int position, AVStream* in, AVStream* out, const Capture::VideoSettings& settings)
        : Track(run, position, in, out), settings_(settings) {}

    bool open() override {
        decoder_ = openDecoder(in_, run_.job.threads);
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!decoder_ || !codec || settings_.width < 2 || settings_.height < 2) return false;
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) return false;
        encoder_->width = settings_.width;
        encoder_->height = settings_.height;
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder_->time_base = in_->time_base;
        const AVRational rate = in_->avg_frame_rate.num > 0 && in_->avg_frame_rate.den > 0 ? in_->avg_frame_rate
                                                                                            : in_->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) encoder_->framerate = rate;
        encoder_->sample_aspect_ratio = in_->codecpar->sample_aspect_ratio;
        encoder_->thread_count = run_.job.threads;
        if (settings_.crf <= 0) encoder_->bit_rate = settings_.bitRate;
        if (run_.output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", Capture::x264Preset, 0);
        av_dict_set(&options, "profile", "high", 0);
        if (settings_.crf > 0) av_dict_set_int(&options, "crf", settings_.crf, 0);
        const int opened = avcodec_open2(encoder_.get(), codec, &options);
        av_dict_free(&options);
        if (opened < 0 || avcodec_parameters_from_context(out_->codecpar, encoder_.get()) < 0) return false;
        out_->time_base = encoder_->time_base;
        out_->avg_frame_rate = encoder_->framerate;
        copyDisplayMatrix();
        // A frame without a timestamp follows the last one by one frame.
        step_ = rate.num > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), in_->time_base)) : 1;
        return true;
    }

protected:
    bool take(AVPacket* packet) override {
        const auto use = [this](AVFrame* frame) { return picture(frame); };
        if (packet) return decode(decoder_.get(), packet, use);
        return decode(decoder_.get(), nullptr, use);
    }

private:
    bool picture(AVFrame* frame) {
        std::int64_t pts = timestampOf(frame);
        if (pts == AV_NOPTS_VALUE) pts = last_ == AV_NOPTS_VALUE ? 0 : last_ + step_;
        report(pts);
        // Two pictures at one time: the encoder keeps the first.
        if (last_ != AV_NOPTS_VALUE && pts <= last_) return true;
        last_ = pts;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (frame->format == AV_PIX_FMT_YUV420P && frame->width == settings_.width &&
            frame->height == settings_.height) {
            frame->pts = pts;
            return encode(frame);  // the decoder's picture itself
        }
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                           static_cast<AVPixelFormat>(frame->format), settings_.width,
                                           settings_.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                           nullptr));
        FramePtr scaled(av_frame_alloc());
        if (!scaler_ || !scaled) return false;
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = settings_.width;
        scaled->height = settings_.height;
        if (av_frame_get_buffer(scaled.get(), 0) < 0) return false;
        sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
        scaled->pts = pts;
        return encode(scaled.get());
    }

    const Capture::VideoSettings settings_;
    CodecPtr decoder_;
    SwsPtr scaler_;
    std::int64_t last_ = AV_NOPTS_VALUE;
    std::int64_t step_ = 1;
};

// Sound decoded to 16-bit interleaved samples at the planned rate and
// channels, then written as AAC or as 16-bit PCM.
class AudioTrack final : public Track {
public:
    AudioTrack(Run& run, int position, AVStream* in, AVStream* out, const AudioSettings& settings)
        : Track(run, position, in, out), settings_(settings) {}
    ~AudioTrack() override {
        if (fifo_) av_audio_fifo_free(fifo_);
        av_channel_layout_uninit(&layout_);
    }

    bool open() override {
        static_assert(Capture::pcm == Capture::PcmFormat{16, false, false, false}, "samples are AV_SAMPLE_FMT_S16");
        decoder_ = openDecoder(in_, run_.job.threads);
        const bool aac = settings_.format == AudioSettings::Format::aac;
        const AVCodec* codec = avcodec_find_encoder_by_name(aac ? "aac" : "pcm_s16le");
        const int rate = static_cast<int>(settings_.sampleRate);
        if (!decoder_ || !codec || rate <= 0 || settings_.channels < 1 || settings_.channels > 2) return false;
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) return false;
        // Kept apart from the encoder, which works on its own thread.
        format_ = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        rate_ = rate;
        av_channel_layout_default(&layout_, settings_.channels);
        encoder_->sample_fmt = format_;
        encoder_->sample_rate = rate;
        if (av_channel_layout_copy(&encoder_->ch_layout, &layout_) < 0) return false;
        if (aac) encoder_->bit_rate = settings_.bitRate;
        encoder_->time_base = {1, rate};
        if (run_.output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(encoder_.get(), codec, nullptr) < 0 ||
            avcodec_parameters_from_context(out_->codecpar, encoder_.get()) < 0)
            return false;
        out_->time_base = encoder_->time_base;
        chunk_ = encoder_->frame_size > 0 ? encoder_->frame_size : 4096;
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, settings_.channels, chunk_ * 2);
        return fifo_ != nullptr;
    }

protected:
    bool take(AVPacket* packet) override {
        const auto use = [this](AVFrame* frame) { return samples(frame); };
        if (packet) return decode(decoder_.get(), packet, use);
        if (!decode(decoder_.get(), nullptr, use)) return false;
        if (resampler_ && !resample(nullptr, 0)) return false;
        return drain(true);
    }

private:
    bool samples(AVFrame* frame) {
        const std::int64_t t = timestampOf(frame);
        report(t);
        if (next_ == AV_NOPTS_VALUE)
            next_ = t == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, av_rescale_q(t, in_->time_base, AVRational{1, rate_}));
        if (!resampler_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
            frame->ch_layout.nb_channels != inChannels_) {
            if (resampler_ && !resample(nullptr, 0)) return false;  // what the old one holds
            AVChannelLayout layout{};
            if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0)
                av_channel_layout_copy(&layout, &frame->ch_layout);
            else
                av_channel_layout_default(&layout, std::max(1, frame->ch_layout.nb_channels));
            SwrContext* raw = nullptr;
            const int made = swr_alloc_set_opts2(&raw, &layout_, AV_SAMPLE_FMT_S16, rate_,
                                                 &layout, static_cast<AVSampleFormat>(frame->format),
                                                 frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            resampler_.reset(raw);
            if (made < 0 || swr_init(resampler_.get()) < 0) return false;
            inFormat_ = frame->format;
            inRate_ = frame->sample_rate;
            inChannels_ = frame->ch_layout.nb_channels;
        }
        return resample(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples) && drain(false);
    }

    // Converts `count` samples (none to flush) into the sample queue.
    bool resample(const uint8_t** data, int count) {
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room < 0) return false;
        if (room == 0) return true;
        buffer_.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(settings_.channels));
        auto* out = reinterpret_cast<uint8_t*>(buffer_.data());
        const int made = swr_convert(resampler_.get(), &out, room, data, count);
        if (made < 0) return false;
        void* planes[1] = {buffer_.data()};
        return made == 0 || av_audio_fifo_write(fifo_, planes, made) == made;
    }

    // Encodes whole encoder frames from the queue; at the end the rest too.
    bool drain(bool end) {
        while (av_audio_fifo_size(fifo_) >= chunk_ || (end && av_audio_fifo_size(fifo_) > 0)) {
            const int n = std::min(chunk_, av_audio_fifo_size(fifo_));
            FramePtr block(av_frame_alloc());
            if (!block) return false;
            block->nb_samples = n;
            block->format = format_;
            block->sample_rate = rate_;
            if (av_channel_layout_copy(&block->ch_layout, &layout_) < 0 ||
                av_frame_get_buffer(block.get(), 0) < 0)
                return false;
            if (format_ == AV_SAMPLE_FMT_S16) {
                void* planes[1] = {block->data[0]};
                if (av_audio_fifo_read(fifo_, planes, n) != n) return false;
            } else {
                buffer_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(settings_.channels));
                void* planes[1] = {buffer_.data()};
                if (av_audio_fifo_read(fifo_, planes, n) != n) return false;
                const int channels = settings_.channels;
                for (int c = 0; c < channels; ++c) {
                    auto* plane = reinterpret_cast<float*>(block->extended_data[c]);
                    for (int i = 0; i < n; ++i) plane[i] = static_cast<float>(buffer_[std::size_t(i * channels + c)]) / 32768.0f;
                }
            }
            block->pts = next_;
            next_ += n;
            if (!encode(block.get())) return false;
        }
        return true;
    }

    const AudioSettings settings_;
    CodecPtr decoder_;
    SwrPtr resampler_;
    AVAudioFifo* fifo_ = nullptr;
    std::vector<int16_t> buffer_;
    AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
    int rate_ = 0;
    AVChannelLayout layout_{};
    int chunk_ = 0;
    int inFormat_ = -1, inRate_ = 0, inChannels_ = 0;
    std::int64_t next_ = AV_NOPTS_VALUE;
};

// The run's tracks. However the run ends, the workers are told and waited
// for before anything they use goes away.
struct Tracks {
    std::vector<std::unique_ptr<Track>> list;
    void finish() {
        for (auto& track : list) track->close();
        for (auto& track : list) track->join();
    }
    ~Tracks() { finish(); }
};

// The output's tags: the file's own, completed by those of the first sound
// stream (Ogg and Opus keep theirs there).
void copyTags(AVFormatContext* input, AVFormatContext* output) {
    av_dict_copy(&output->metadata, input->metadata, 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            av_dict_copy(&output->metadata, s->metadata, AV_DICT_DONT_OVERWRITE);
            break;
        }
    }
    av_dict_set(&output->metadata, "encoder", nullptr, 0);
}

const AVStream* coverPicture(const AVFormatContext* input) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        const AVCodecID id = s->codecpar->codec_id;
        if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) && (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG))
            return s;
    }
    return nullptr;
}

bool pump(const TranscodeJob& job, const Capture::Progress& progress, std::stop_token stop) {
    if (job.tracks.empty() || !(job.duration > 0)) return false;
    std::optional<InputPtr> input = openInput(job.input, &stop);
    if (!input) return false;
    AVFormatContext* in = input->get();

    const std::string url = fileUrl(job.output);
    AVFormatContext* rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, job.muxer.c_str(), url.c_str()) < 0) return false;
    OutputPtr output(rawOut);
    AVFormatContext* out = output.get();
    out->interrupt_callback = interruptOn(&stop);
    // The MP4 muxer opens its own output again to move the index forward.
    out->protocol_whitelist = av_strdup("file");

    Run run(stop, in, out, job, progress);
    Tracks tracks;
    std::vector<Track*> byStream(in->nb_streams, nullptr);
    for (const TrackPlan& plan : job.tracks) {
        if (plan.stream < 0 || static_cast<unsigned>(plan.stream) >= in->nb_streams || byStream[plan.stream])
            return false;
        AVStream* source = in->streams[plan.stream];
        AVStream* target = avformat_new_stream(out, nullptr);
        if (!target) return false;
        const int position = static_cast<int>(tracks.list.size());
        std::unique_ptr<Track> track;
        switch (plan.mode) {
        case TrackPlan::Mode::copy: track = std::make_unique<CopyTrack>(run, position, source, target); break;
        case TrackPlan::Mode::video:
            track = std::make_unique<VideoTrack>(run, position, source, target, plan.video);
            break;
        case TrackPlan::Mode::audio:
            track = std::make_unique<AudioTrack>(run, position, source, target, plan.audio);
            break;
        }
        if (!track->open()) return false;
        byStream[plan.stream] = track.get();
        tracks.list.push_back(std::move(track));
    }
    if (job.copyCover)
        if (const AVStream* cover = coverPicture(in); cover && !byStream[cover->index]) {
            AVStream* target = avformat_new_stream(out, nullptr);
            if (!target) return false;
            auto track = std::make_unique<CopyTrack>(run, static_cast<int>(tracks.list.size()), in->streams[cover->index],
                                                     target);
            if (!track->open()) return false;
            byStream[cover->index] = track.get();
            tracks.list.push_back(std::move(track));
        }
    if (job.copyTags) copyTags(in, out);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        if (!byStream[i]) in->streams[i]->discard = AVDISCARD_ALL;  // never read

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&out->pb, url.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    if (job.faststart) av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (header < 0) return false;

    for (auto& track : tracks.list) track->start();
    bool readFailed = false;
    PacketPtr packet(av_packet_alloc());
    while (packet && run.running()) {
        const int read = av_read_frame(in, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) {
            readFailed = true;
            break;
        }
        Track* track = packet->stream_index < static_cast<int>(byStream.size()) ? byStream[packet->stream_index]
                                                                                 : nullptr;
        if (!track) {
            av_packet_unref(packet.get());
            continue;
        }
        PacketPtr queued(av_packet_alloc());
        if (!queued) {
            readFailed = true;
            break;
        }
        av_packet_move_ref(queued.get(), packet.get());
        if (!track->push(std::move(queued))) break;
    }
    tracks.finish();
    if (!packet || readFailed || !run.running()) return false;
    if (av_write_trailer(out) < 0) return false;
    return avio_closep(&out->pb) >= 0;
}

}  // namespace

bool transcode(const TranscodeJob& job, const Capture::Progress& progress, std::stop_token stop) {
    try {
        return pump(job, progress, std::move(stop));
    } catch (...) {
        return false;
    }
}

}  // namespace pelmar::media
