// The sound server through libpulse's threaded main loop: sources, their
// changes, and recording one of them.
#include "recorder/modules/pulse/PulseModule.h"

#include "platform/core/Modules.h"

#include <atomic>
#include <pulse/pulseaudio.h>
#include <vector>

namespace pelmar::pulse {

namespace {

constexpr int kRate = 48000;

PlatformError pulseError(int code, QString reason = {}) {
    return {PlatformError::Domain::pulseAudio, code, QString::fromUtf8(pa_strerror(code)), std::move(reason), nullptr};
}

// Holds the loop's lock for a scope.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }

private:
    pa_threaded_mainloop* loop_;
};

class Connection;

class Recording final : public PulseRecording {
public:
    Recording(pa_threaded_mainloop* loop, std::function<void(const PulseBlock&)> block,
              std::function<void(const PlatformError&)> ended)
        : loop_(loop), block_(std::move(block)), ended_(std::move(ended)) {}

    ~Recording() override {
        Locked lock(loop_);
        stop();
    }

    // Under the loop's lock.
    std::expected<void, PlatformError> begin(pa_context* context, const QString& source,
                                             std::chrono::milliseconds fragment) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        stream_ = pa_stream_new(context, "pelmar recording", &spec, nullptr);
        if (!stream_) return std::unexpected(pulseError(pa_context_errno(context)));
        pa_stream_set_state_callback(stream_, &Recording::onState, this);
        pa_stream_set_read_callback(stream_, &Recording::onRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(fragment.count()) * 1000, &spec));
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                             PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        const QByteArray name = source.toUtf8();
        if (pa_stream_connect_record(stream_, name.constData(), &attr, flags) < 0)
            return std::unexpected(pulseError(pa_context_errno(context)));
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(pulseError(pa_context_errno(context)));
            pa_threaded_mainloop_wait(loop_);
        }
        ready_ = true;
        return {};
    }

    // Under the loop's lock.
    void stop() {
        if (!stream_) return;
        stopping_ = true;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

private:
    static void onState(pa_stream* stream, void* opaque) {
        auto* self = static_cast<Recording*>(opaque);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (self->ready_ && !self->stopping_ && !PA_STREAM_IS_GOOD(state) && !self->endedOnce_) {
            self->endedOnce_ = true;
            const int code = pa_context_errno(pa_stream_get_context(stream));
            // A stream killed with its source reports no error of its own.
            self->ended_(pulseError(code ? code : PA_ERR_NOENTITY, QStringLiteral("The recording stream ended.")));
        }
    }

    static void onRead(pa_stream* stream, size_t, void* opaque) {
        auto* self = static_cast<Recording*>(opaque);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            pa_usec_t usec = 0;
            int negative = 0;
            const bool timed = pa_stream_get_latency(stream, &usec, &negative) == 0;
            PulseBlock block;
            block.frames = bytes / 2;
            block.latency = std::chrono::microseconds(timed && !negative ? std::int64_t(usec) : 0);
            if (data) {
                block.samples = static_cast<const std::int16_t*>(data);
            } else {
                self->silence_.assign(block.frames, 0);  // a hole: silence for its length
                block.samples = self->silence_.data();
            }
            self->block_(block);
            pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop* loop_;
    std::function<void(const PulseBlock&)> block_;
    std::function<void(const PlatformError&)> ended_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    bool stopping_ = false;
    bool endedOnce_ = false;
    std::vector<std::int16_t> silence_;
};

class Connection final : public PulseConnection {
public:
    Connection(std::function<void()> changed, std::function<void()> lost)
        : changed_(std::move(changed)), lost_(std::move(lost)) {}

    ~Connection() override {
        if (!loop_) return;
        {
            Locked lock(loop_);
            if (context_) {
                pa_context_set_subscribe_callback(context_, nullptr, nullptr);
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    std::expected<void, PlatformError> open() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return std::unexpected(pulseError(PA_ERR_INTERNAL));
        pa_threaded_mainloop_set_name(loop_, "pelmar.pulse");
        Locked lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "pelmar");
        if (!context_) return std::unexpected(pulseError(PA_ERR_INTERNAL));
        pa_context_set_state_callback(context_, &Connection::onState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(pulseError(pa_context_errno(context_)));
        if (pa_threaded_mainloop_start(loop_) < 0) return std::unexpected(pulseError(PA_ERR_INTERNAL));
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(pulseError(pa_context_errno(context_)));
            pa_threaded_mainloop_wait(loop_);
        }
        ready_ = true;
        alive_ = true;
        pa_context_set_subscribe_callback(context_, &Connection::onEvent, this);
        if (pa_operation* o = pa_context_subscribe(
                context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                nullptr))
            pa_operation_unref(o);
        return {};
    }

    bool alive() const override { return alive_; }

    std::vector<PulseSource> sources() override {
        Locked lock(loop_);
        std::vector<PulseSource> found;
        if (!alive_) return found;
        struct Query {
            Connection* self;
            std::vector<PulseSource>* found;
        } query{this, &found};
        wait(pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* opaque) {
                auto* q = static_cast<Query*>(opaque);
                if (eol == 0 && info) {
                    PulseSource s;
                    s.name = QString::fromUtf8(info->name);
                    s.description = QString::fromUtf8(info->description ? info->description : info->name);
                    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
                    s.bluetooth = bus && std::string_view(bus) == "bluetooth";
                    q->found->push_back(std::move(s));
                }
                pa_threaded_mainloop_signal(q->self->loop_, 0);
            },
            &query));
        return found;
    }

    QString defaultSource() override {
        Locked lock(loop_);
        if (!alive_) return {};
        struct Query {
            Connection* self;
            QString name;
        } query{this, {}};
        wait(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* opaque) {
                auto* q = static_cast<Query*>(opaque);
                if (info && info->default_source_name) q->name = QString::fromUtf8(info->default_source_name);
                pa_threaded_mainloop_signal(q->self->loop_, 0);
            },
            &query));
        return query.name;
    }

    std::expected<std::unique_ptr<PulseRecording>, PlatformError> record(
        const QString& source, std::chrono::milliseconds fragment, std::function<void(const PulseBlock&)> block,
        std::function<void(const PlatformError&)> ended) override {
        auto recording = std::make_unique<Recording>(loop_, std::move(block), std::move(ended));
        Locked lock(loop_);
        if (!alive_) return std::unexpected(pulseError(PA_ERR_CONNECTIONTERMINATED));
        if (auto begun = recording->begin(context_, source, fragment); !begun) {
            recording->stop();
            return std::unexpected(begun.error());
        }
        return std::unique_ptr<PulseRecording>(std::move(recording));
    }

private:
    // Waits, under the lock, until the operation is done.
    void wait(pa_operation* operation) {
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(operation);
    }

    static void onState(pa_context* context, void* opaque) {
        auto* self = static_cast<Connection*>(opaque);
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->alive_) {
            self->alive_ = false;
            if (self->lost_) self->lost_();
        }
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* opaque) {
        auto* self = static_cast<Connection*>(opaque);
        if (self->changed_) self->changed_();
    }

    std::function<void()> changed_;
    std::function<void()> lost_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> alive_{false};
};

std::expected<std::unique_ptr<PulseConnection>, PlatformError> connect(std::function<void()> changed,
                                                                       std::function<void()> lost) {
    auto connection = std::make_unique<Connection>(std::move(changed), std::move(lost));
    if (auto opened = connection->open(); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<PulseConnection>(std::move(connection));
}

}  // namespace

}  // namespace pelmar::pulse

PELMAR_MODULE(pelmar::PulseModule, {&pelmar::pulse::connect})
