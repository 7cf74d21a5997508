// The sound of one audio track as 48 kHz stereo float: decoded, resampled,
// cut to a stretch at exact samples, and retimed with its pitch kept.
#include "render/modules/rendermedia/MediaSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace pelmar::rendermedia {

namespace {

constexpr int kRate = SoundDecoder::rate;
// Decoding starts this much before a stretch, so that codecs whose frames
// overlap (AAC) have settled by its first sample.
constexpr double kPreRoll = 0.2;
// Timestamps that stray less than this from the samples counted so far are
// taken as continuous sound; beyond it, a gap is filled with silence and an
// overlap is dropped.
constexpr std::int64_t kJitter = kRate / 500;
// Seconds of the source read past a retimed stretch.
constexpr double kTempoTail = 0.1;

struct GraphFreer {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFreer>;

// atempo keeps the pitch for factors from 0.5 to 100; others are a chain of them.
std::string tempoChain(double tempo) {
    std::string chain;
    const auto add = [&chain](double factor) {
        if (!chain.empty()) chain += ',';
        chain += "atempo=" + std::to_string(factor);
    };
    while (tempo < 0.5) {
        add(0.5);
        tempo /= 0.5;
    }
    while (tempo > 100) {
        add(100);
        tempo /= 100;
    }
    add(tempo);
    return chain;
}

// abuffer -> atempo... -> aformat -> abuffersink, all 48 kHz stereo float.
class Tempo {
public:
    static std::expected<Tempo, RenderError> make(double tempo) {
        Tempo t;
        t.graph_.reset(avfilter_graph_alloc());
        if (!t.graph_) return std::unexpected(readerError(AVERROR(ENOMEM)));
        t.graph_->nb_threads = 1;
        const std::string source = "time_base=1/" + std::to_string(kRate) + ":sample_rate=" + std::to_string(kRate) +
                                   ":sample_fmt=flt:channel_layout=stereo";
        int made = avfilter_graph_create_filter(&t.source_, avfilter_get_by_name("abuffer"), "in", source.c_str(),
                                                nullptr, t.graph_.get());
        if (made >= 0)
            made = avfilter_graph_create_filter(&t.sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                                t.graph_.get());
        if (made < 0) return std::unexpected(readerError(made));
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            return std::unexpected(readerError(AVERROR(ENOMEM)));
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = t.source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = t.sink_;
        const std::string chain = tempoChain(tempo) + ",aformat=sample_fmts=flt:channel_layouts=stereo";
        made = avfilter_graph_parse_ptr(t.graph_.get(), chain.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        if (made >= 0) made = avfilter_graph_config(t.graph_.get(), nullptr);
        if (made < 0) return std::unexpected(readerError(made));
        return t;
    }

    // Feeds samples (none: the end) and appends what comes out to `out`.
    std::expected<void, RenderError> push(const float* samples, std::size_t frames, std::vector<float>& out) {
        if (samples) {
            FramePtr frame(av_frame_alloc());
            if (!frame) return std::unexpected(readerError(AVERROR(ENOMEM)));
            frame->format = AV_SAMPLE_FMT_FLT;
            frame->sample_rate = kRate;
            av_channel_layout_default(&frame->ch_layout, 2);
            frame->nb_samples = int(frames);
            frame->pts = fed_;
            if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0) return std::unexpected(readerError(got));
            std::memcpy(frame->data[0], samples, frames * 2 * sizeof(float));
            fed_ += std::int64_t(frames);
            if (const int added = av_buffersrc_add_frame(source_, frame.get()); added < 0)
                return std::unexpected(readerError(added));
        } else if (const int ended = av_buffersrc_add_frame(source_, nullptr); ended < 0) {
            return std::unexpected(readerError(ended));
        }
        FramePtr result(av_frame_alloc());
        if (!result) return std::unexpected(readerError(AVERROR(ENOMEM)));
        for (;;) {
            const int got = av_buffersink_get_frame(sink_, result.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return std::unexpected(readerError(got));
            const auto* data = reinterpret_cast<const float*>(result->data[0]);
            out.insert(out.end(), data, data + std::size_t(result->nb_samples) * 2);
            av_frame_unref(result.get());
        }
    }

private:
    Tempo() = default;
    GraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    std::int64_t fed_ = 0;
};

class Sound final : public SoundDecoder {
public:
    Sound(std::unique_ptr<MediaSource> source, AVStream* stream, CodecPtr codec)
        : source_(std::move(source)), stream_(stream), codec_(std::move(codec)) {}
    ~Sound() override { av_channel_layout_uninit(&inLayout_); }
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    std::expected<void, RenderError> start(double from, double to, double tempo) override {
        ready_.clear();
        readAt_ = 0;
        tempo_.reset();
        resampler_.reset();
        from_ = from;
        // atempo's last window comes out short; sound from past the stretch
        // (silence past the track's end) fills it, and the caller cuts the
        // result to its length.
        const double tail = tempo == 1 ? 0 : kTempoTail;
        end_ = to > from ? std::llround((to + tail - from) * kRate) : 0;
        placed_ = 0;
        placedAny_ = false;
        decoded_ = false;
        done_ = end_ == 0;
        if (done_) return {};
        if (tempo != 1) {
            auto made = Tempo::make(tempo);
            if (!made) return std::unexpected(made.error());
            tempo_.emplace(std::move(*made));
        }
        return source_->seek(stream_, from - kPreRoll, codec_.get());
    }

    std::expected<std::size_t, RenderError> read(float* out, std::size_t frames) override {
        while ((ready_.size() - readAt_) / 2 < frames && !done_)
            if (auto made = produce(); !made) return std::unexpected(made.error());
        const std::size_t n = std::min(frames, (ready_.size() - readAt_) / 2);
        std::copy_n(ready_.begin() + std::ptrdiff_t(readAt_), n * 2, out);
        readAt_ += n * 2;
        if (readAt_ == ready_.size()) {
            ready_.clear();
            readAt_ = 0;
        }
        return n;
    }

private:
    // Moves the stretch on by one decoded frame, or finishes it.
    std::expected<void, RenderError> produce() {
        if (decoded_ || placed_ >= end_) return finish();
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected(readerError(AVERROR(ENOMEM)));
        const int received = avcodec_receive_frame(codec_.get(), frame.get());
        if (received == 0) return convert(frame.get());
        if (received == AVERROR_EOF) {
            decoded_ = true;
            return convert(nullptr);  // what the resampler still holds
        }
        if (received != AVERROR(EAGAIN)) return std::unexpected(readerError(received));
        if (auto fed = source_->feed(stream_, codec_.get(), packet_.get()); !fed) return std::unexpected(fed.error());
        return {};
    }

    // The resampler for the frame's format: mono plays on both sides at its own level.
    std::expected<void, RenderError> prepare(const AVFrame* frame) {
        if (resampler_ && frame->sample_rate == inRate_ && frame->format == inFormat_ &&
            !av_channel_layout_compare(&frame->ch_layout, &inLayout_))
            return {};
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        av_channel_layout_uninit(&inLayout_);
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout_, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&inLayout_, &frame->ch_layout);
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        SwrContext* raw = nullptr;
        int made = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kRate, &inLayout_,
                                       AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        resampler_.reset(raw);
        if (made >= 0 && inLayout_.nb_channels == 1) {
            const double both[2] = {1, 1};
            made = swr_set_matrix(raw, both, 1);
        }
        if (made >= 0) made = swr_init(raw);
        if (made < 0) {
            resampler_.reset();
            return std::unexpected(readerError(made));
        }
        return {};
    }

    // Resamples `frame` (null: the resampler's remainder) and places it.
    std::expected<void, RenderError> convert(const AVFrame* frame) {
        if (!frame && !resampler_) return {};
        if (frame) {
            if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return {};
            if (auto ready = prepare(frame); !ready) return ready;
        }
        // Where the first sample out lands, counted from the stretch's start.
        std::optional<std::int64_t> at;
        if (frame) {
            const std::int64_t pts =
                frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (const double t = secondsAt(stream_, pts); std::isfinite(t))
                at = std::llround((t - from_) * kRate) - swr_get_delay(resampler_.get(), kRate);
        }
        const int room = swr_get_out_samples(resampler_.get(), frame ? frame->nb_samples : 0);
        if (room <= 0) return {};
        converted_.resize(std::size_t(room) * 2);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
        const int n = swr_convert(resampler_.get(), out, room, frame ? (const uint8_t**)frame->extended_data
                                                                     : nullptr,
                                  frame ? frame->nb_samples : 0);
        if (n < 0) return std::unexpected(readerError(n));
        return place(converted_.data(), n, at);
    }

    // Lays `n` frames whose first belongs at `at` (continuing when unknown)
    // into the stretch: silence before them where they start late, their
    // head dropped where they start early or before the stretch.
    std::expected<void, RenderError> place(const float* samples, std::int64_t n, std::optional<std::int64_t> at) {
        if (at && (!placedAny_ || std::abs(*at - placed_) > kJitter)) {
            if (*at > placed_) {
                const std::int64_t gap = std::min(*at, end_) - placed_;
                if (gap > 0) {
                    silence_.assign(std::size_t(gap) * 2, 0.0f);
                    if (auto sent = lay(silence_.data(), gap); !sent) return sent;
                }
            } else {
                const std::int64_t drop = std::min(n, placed_ - *at);
                samples += drop * 2;
                n -= drop;
            }
        }
        const std::int64_t keep = std::min(n, end_ - placed_);
        if (keep <= 0) return {};
        return lay(samples, keep);
    }

    std::expected<void, RenderError> lay(const float* samples, std::int64_t n) {
        placed_ += n;
        placedAny_ = true;
        if (!tempo_) {
            ready_.insert(ready_.end(), samples, samples + n * 2);
            return {};
        }
        return tempo_->push(samples, std::size_t(n), ready_);
    }

    std::expected<void, RenderError> finish() {
        done_ = true;
        if (!tempo_) return {};
        // Silence after a track's end lets atempo hand out its last window whole.
        silence_.assign(std::size_t(kTempoTail * kRate) * 2, 0.0f);
        if (auto pushed = tempo_->push(silence_.data(), silence_.size() / 2, ready_); !pushed) return pushed;
        return tempo_->push(nullptr, 0, ready_);
    }

    std::unique_ptr<MediaSource> source_;
    AVStream* stream_;
    CodecPtr codec_;
    PacketPtr packet_{av_packet_alloc()};
    SwrPtr resampler_;
    AVChannelLayout inLayout_{};
    int inRate_ = 0;
    int inFormat_ = -1;
    std::optional<Tempo> tempo_;

    double from_ = 0;
    std::int64_t end_ = 0;     // samples in the stretch before retiming
    std::int64_t placed_ = 0;  // of them laid so far
    bool placedAny_ = false;
    bool decoded_ = false;  // the decoder is drained
    bool done_ = true;

    std::vector<float> converted_;
    std::vector<float> silence_;
    std::vector<float> ready_;  // retimed samples waiting to be read
    std::size_t readAt_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<SoundDecoder>, RenderError> openSound(int fd, MediaKind kind, int index) {
    auto opened = MediaSource::openStream(fd, kind, index, AVMEDIA_TYPE_AUDIO, 1);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<Sound>(std::move(opened->source), opened->stream, std::move(opened->codec));
}

}  // namespace pelmar::rendermedia
