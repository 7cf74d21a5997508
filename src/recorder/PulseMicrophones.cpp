#include "recorder/PulseMicrophones.h"

#include "platform/core/Modules.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace pelmar {

namespace {

CaptureDeviceError deviceError(const PlatformError& e) {
    using Kind = CaptureDeviceError::Kind;
    Kind kind = Kind::failed;
    if (e.code == kPulseAccessDenied) kind = Kind::refused;
    // No such entity, the connection or the stream gone: the microphone is not there.
    if (e.code == 5 || e.code == 6 || e.code == 11 || e.code == 12 || e.code == 13) kind = Kind::gone;
    return {kind, e.code, e.description};
}

}  // namespace

PulseMicrophones::PulseMicrophones() = default;

PulseMicrophones::~PulseMicrophones() = default;

std::shared_ptr<PulseConnection> PulseMicrophones::connection() {
    std::lock_guard lock(mutex_);
    if (connection_) return connection_;
    auto pulse = module<PulseModule>();
    if (!pulse) return nullptr;
    // Both come on the connection's thread: the main thread takes them over.
    const std::uint64_t generation = ++generation_;
    QPointer<QObject> alive(alive_.get());
    auto onMain = [this, alive](std::function<void()> work) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, work = std::move(work)] {
                if (alive) work();
            },
            Qt::QueuedConnection);
    };
    auto connected = (*pulse)->connect(
        [this, onMain, generation](const PulseSources& sources) {
            onMain([this, generation, sources] { listed(generation, sources); });
        },
        [this, onMain, generation](const PlatformError& error) {
            onMain([this, generation, error] { lost(generation, error); });
        });
    if (!connected) {
        onMain([this, generation, error = connected.error()] { lost(generation, error); });
        return nullptr;
    }
    connection_ = std::move(*connected);
    return connection_;
}

void PulseMicrophones::listed(std::uint64_t generation, const PulseSources& sources) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
    }
    Known now;
    for (const PulseSource& s : sources.sources) {
        if (s.monitor) continue;  // system audio is never recorded
        now.microphones.push_back({s.name, s.description, s.bluetooth});
        if (s.name == sources.defaultSource) now.systemDefault = now.microphones.back();
    }
    settle(std::move(now));
}

void PulseMicrophones::lost(std::uint64_t generation, const PlatformError& error) {
    std::shared_ptr<PulseConnection> gone;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        gone = std::move(connection_);  // the next use connects again
        connection_.reset();
    }
    Known now;
    now.refused = error.code == kPulseAccessDenied;
    settle(std::move(now));
}

// Only a change is told: a source starting, stopping or changing volume
// (the meter's own stream does all three) leaves the set-up alone.
void PulseMicrophones::settle(Known now) {
    if (now == known_) return;
    known_ = std::move(now);
    const auto copy = watches_;
    for (const auto& [token, changed] : copy) changed();
}

std::vector<CaptureDevice> PulseMicrophones::list() {
    connection();
    return known_.microphones;
}

std::optional<CaptureDevice> PulseMicrophones::systemDefault() {
    connection();
    return known_.systemDefault;
}

bool PulseMicrophones::allowed() {
    connection();
    return !known_.refused;
}

std::unique_ptr<QObject> PulseMicrophones::watch(std::function<void()> changed) {
    connection();  // changes come from a live connection
    auto token = std::make_unique<QObject>();
    QObject* raw = token.get();
    watches_.emplace_back(raw, std::move(changed));
    QPointer<QObject> alive(alive_.get());
    QObject::connect(raw, &QObject::destroyed, [this, raw, alive] {
        if (alive) std::erase_if(watches_, [raw](const auto& w) { return w.first == raw; });
    });
    return token;
}

std::expected<std::unique_ptr<QObject>, CaptureDeviceError> PulseMicrophones::record(const QString& id,
                                                                                     std::chrono::milliseconds fragment,
                                                                                     BlockHandler block,
                                                                                     EndHandler ended) {
    const std::shared_ptr<PulseConnection> c = connection();
    if (!c) return std::unexpected(CaptureDeviceError{CaptureDeviceError::Kind::gone, 0,
                                                      QStringLiteral("There is no sound server.")});
    // A source that is not there fails the stream: no list is read first.
    auto recording = c->record(
        id, fragment,
        [block](const PulseBlock& b) { block(SoundBlock{b.samples, b.frames, b.latency}); },
        [ended](const PlatformError& e) {
            CaptureDeviceError error = deviceError(e);
            error.kind = CaptureDeviceError::Kind::gone;  // a stream that ends by itself lost its source or server
            if (ended) ended(error);
        });
    if (!recording) return std::unexpected(deviceError(recording.error()));
    // The token owns the recording: destroying it stops the stream.
    struct Holder final : QObject {
        std::shared_ptr<PulseConnection> connection;  // outlives the recording
        std::unique_ptr<PulseRecording> recording;
    };
    auto holder = std::make_unique<Holder>();
    holder->connection = c;
    holder->recording = std::move(*recording);
    return holder;
}

}  // namespace pelmar
