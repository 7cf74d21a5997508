// The sound server through libpulse's threaded main loop: sources, their
// changes, and recording one of them. Only recording waits for the server.
#include "recorder/modules/pulse/PulseModule.h"

#include "platform/core/Modules.h"

#include <string_view>
#include <utility>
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

// One record stream on a loop it only borrows: the Connection frees that loop, so a Recording has
// to be destroyed first. `begin` runs on the caller's thread and waits; from then on the loop's
// thread delivers blocks through `onRead` and an unexpected end through `onState`. The loop's lock
// guards the fields used by both threads.
class Recording final : public PulseRecording {
public:
    Recording(pa_threaded_mainloop* loop, std::function<void(const PulseBlock&)> block,
              std::function<void(const PlatformError&)> ended)
        : loop_(loop), block_(std::move(block)), ended_(std::move(ended)) {}

    // Callbacks run with the loop's lock held, so getting it here means none is running, and
    // `stop` takes them off the stream before the lock is given back. After that nothing can reach
    // `block_`, `ended_` or this object.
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
        // Set before connecting, so that the state changes the loop below waits for already signal
        // it.
        pa_stream_set_state_callback(stream_, &Recording::onState, this);
        pa_stream_set_read_callback(stream_, &Recording::onRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        // The fragment is given in milliseconds, libpulse counts in microseconds, and the server
        // wants bytes: 20 ms become 20000 µs, which at 48000 frames of 2 bytes a second make 1920
        // bytes.
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(fragment.count()) * 1000, &spec));
        // ADJUST_LATENCY lets the fragment size steer the latency of the source itself, and
        // DONT_MOVE ends the stream with its source instead of carrying on with another. The two
        // timing flags keep timing data at hand, so that `onRead` can ask for the latency without
        // waiting for the server.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                             PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        const QByteArray name = source.toUtf8();
        if (pa_stream_connect_record(stream_, name.constData(), &attr, flags) < 0)
            return std::unexpected(pulseError(pa_context_errno(context)));
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(pulseError(pa_context_errno(context)));
            // Waiting gives up the lock, which lets the loop's thread run `onState` and signal.
            // The context signals the same loop, so a wake-up proves nothing by itself and the
            // state is read again each time.
            pa_threaded_mainloop_wait(loop_);
        }
        // From here on a failure goes to `ended_`; until now it was the return value. A stream
        // that fails before this line is therefore reported once, not twice.
        ready_ = true;
        return {};
    }

    // Under the loop's lock.
    void stop() {
        // May be called again, as `record` does after a failed `begin` and the destructor after
        // that: the second call finds no stream.
        if (!stream_) return;
        stopping_ = true;
        // The callbacks go first, because disconnecting changes the stream's state and would
        // otherwise call `onState` for an end we asked for.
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
        // Several fragments may be waiting for one call, so read until nothing is left.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes means the buffer is empty, and then nothing may be dropped. A null
            // pointer with a length is a hole, which has to be dropped like data.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            pa_usec_t usec = 0;
            int negative = 0;
            // Fails while no timing data has arrived yet. Such a block, like one with a negative
            // latency, counts as taken just now.
            const bool timed = pa_stream_get_latency(stream, &usec, &negative) == 0;
            PulseBlock block;
            // A frame is one 16-bit sample, as the stream is mono: 1920 bytes are 960 frames, or
            // 20 ms.
            block.frames = bytes / 2;
            block.latency = std::chrono::microseconds(timed && !negative ? std::int64_t(usec) : 0);
            if (data) {
                block.samples = static_cast<const std::int16_t*>(data);
            } else {
                self->silence_.assign(block.frames, 0);  // a hole: silence for its length
                block.samples = self->silence_.data();
            }
            // The samples belong to libpulse, or to `silence_`, which the next hole overwrites.
            // They are valid only during this call, and the drop must stay after it.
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

// Owns the loop and the context. Once the context is ready it subscribes to changes and runs a
// first reading with `ask`; each later event starts another, and `answered` passes a result on
// only if it differs from the last. After `open`, these fields are touched on the loop's thread,
// while `record` shares the context under the lock.
class Connection final : public PulseConnection {
public:
    Connection(std::function<void(const PulseSources&)> listed, std::function<void(const PlatformError&)> lost)
        : listed_(std::move(listed)), lost_(std::move(lost)) {}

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
        // Must run without the lock: stopping joins the loop's thread, which may need the lock to
        // finish. The inner scope above has released it. For the same reason a Connection cannot
        // be destroyed from one of its own callbacks.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Starts connecting; the answers come on the loop's thread.
    std::expected<void, PlatformError> open() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return std::unexpected(pulseError(PA_ERR_INTERNAL));
        pa_threaded_mainloop_set_name(loop_, "pelmar.pulse");
        // Taken before the thread starts, so the loop can dispatch nothing until this function
        // returns.
        Locked lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "pelmar");
        if (!context_) return std::unexpected(pulseError(PA_ERR_INTERNAL));
        pa_context_set_state_callback(context_, &Connection::onState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(pulseError(pa_context_errno(context_)));
        if (pa_threaded_mainloop_start(loop_) < 0) return std::unexpected(pulseError(PA_ERR_INTERNAL));
        return {};
    }

    std::expected<std::unique_ptr<PulseRecording>, PlatformError> record(
        const QString& source, std::chrono::milliseconds fragment, std::function<void(const PulseBlock&)> block,
        std::function<void(const PlatformError&)> ended) override {
        // Declared before the lock, so on an early return the lock is released first and the
        // Recording, whose destructor takes it again, is destroyed after.
        auto recording = std::make_unique<Recording>(loop_, std::move(block), std::move(ended));
        Locked lock(loop_);
        // The caller may ask while the context is still connecting; `onState` signals every
        // change, and a failed context ends the wait with its error.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(pulseError(pa_context_errno(context_)));
            pa_threaded_mainloop_wait(loop_);
        }
        if (auto begun = recording->begin(context_, source, fragment); !begun) {
            recording->stop();
            return std::unexpected(begun.error());
        }
        return std::unique_ptr<PulseRecording>(std::move(recording));
    }

private:
    // The loop's thread from here on, under its lock.

    static void onState(pa_context* context, void* opaque) {
        auto* self = static_cast<Connection*>(opaque);
        pa_threaded_mainloop_signal(self->loop_, 0);  // for record() waiting
        const pa_context_state_t state = pa_context_get_state(context);
        // The subscription comes before the first reading, so a change made in between raises an
        // event and is not lost.
        if (state == PA_CONTEXT_READY && !self->subscribed_) {
            self->subscribed_ = true;
            pa_context_set_subscribe_callback(context, &Connection::onEvent, self);
            if (pa_operation* o = pa_context_subscribe(
                    context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(o);
            self->ask();
        } else if (!PA_CONTEXT_IS_GOOD(state) && !self->lostTold_) {
            self->lostTold_ = true;
            const int code = pa_context_errno(context);
            if (self->lost_) self->lost_(pulseError(code ? code : PA_ERR_CONNECTIONTERMINATED));
        }
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* opaque) {
        // The event's kind and index are ignored, and everything is read again. A mere volume
        // change costs a reading, but compares equal in `answered` and is not told.
        static_cast<Connection*>(opaque)->ask();
    }

    // Reads the sources and the default again. Events that come while a
    // reading runs (its answers may predate them) ask for one more after it.
    void ask() {
        if (asking_ > 0) {
            askAgain_ = true;
            return;
        }
        heard_ = {};
        // Two requests, two answers. The count is set before either is sent, and a request that
        // could not be sent is taken off again, since its callback will not come.
        asking_ = 2;
        pa_operation* sources = pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* opaque) {
                auto* self = static_cast<Connection*>(opaque);
                // Called once for each source with `eol` 0, then a last time without a source,
                // which is the answer that counts.
                if (eol != 0 || !info) return self->answered();
                PulseSource s;
                s.name = QString::fromUtf8(info->name);
                s.description = QString::fromUtf8(info->description ? info->description : info->name);
                s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
                s.bluetooth = bus && std::string_view(bus) == "bluetooth";
                self->heard_.sources.push_back(std::move(s));
            },
            this);
        if (sources) pa_operation_unref(sources);
        else --asking_;
        pa_operation* server = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* opaque) {
                auto* self = static_cast<Connection*>(opaque);
                if (info && info->default_source_name) self->heard_.defaultSource = QString::fromUtf8(info->default_source_name);
                self->answered();
            },
            this);
        if (server) pa_operation_unref(server);
        else --asking_;
        if (asking_ == 0) askAgain_ = false;  // the connection is going; its loss is told
    }

    void answered() {
        if (--asking_ > 0) return;
        // `told_` lets the first reading through even when the server has no sources and the
        // result equals the empty `last_`.
        if (!told_ || heard_ != last_) {
            told_ = true;
            last_ = heard_;
            if (listed_) listed_(last_);
        }
        // Ten events during one reading lead to one more, not ten. The flag is cleared before
        // asking, so events during the new reading can set it again.
        if (std::exchange(askAgain_, false)) ask();
    }

    std::function<void(const PulseSources&)> listed_;
    std::function<void(const PlatformError&)> lost_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool subscribed_ = false;
    bool lostTold_ = false;
    int asking_ = 0;         // answers still to come for the reading under way
    bool askAgain_ = false;
    PulseSources heard_;     // the reading under way
    PulseSources last_;      // the last told
    bool told_ = false;
};

std::expected<std::unique_ptr<PulseConnection>, PlatformError> connect(std::function<void(const PulseSources&)> listed,
                                                                       std::function<void(const PlatformError&)> lost) {
    auto connection = std::make_unique<Connection>(std::move(listed), std::move(lost));
    // A failed opening destroys the Connection here, which frees as much of the loop and context
    // as was made.
    if (auto opened = connection->open(); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<PulseConnection>(std::move(connection));
}

}  // namespace

}  // namespace pelmar::pulse

PELMAR_MODULE(pelmar::PulseModule, {&pelmar::pulse::connect})
