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
    if (connection_ && connection_->alive()) return connection_;
    connection_.reset();
    auto pulse = module<PulseModule>();
    if (!pulse) {
        refusal_ = PlatformError{PlatformError::Domain::pulseAudio, 0, pulse.error(), {}, nullptr};
        return nullptr;
    }
    // Both come on the connection's thread: hand them to the main thread.
    QPointer<QObject> alive(alive_.get());
    auto post = [this, alive] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive] {
                if (alive) announce();
            },
            Qt::QueuedConnection);
    };
    auto connected = (*pulse)->connect(post, post);
    if (!connected) {
        refusal_ = connected.error();
        return nullptr;
    }
    refusal_.reset();
    connection_ = std::move(*connected);
    return connection_;
}

std::vector<CaptureDevice> PulseMicrophones::list() {
    std::vector<CaptureDevice> microphones;
    const std::shared_ptr<PulseConnection> c = connection();
    if (!c) return microphones;
    for (const PulseSource& s : c->sources())
        if (!s.monitor) microphones.push_back({s.name, s.description, s.bluetooth});
    return microphones;
}

std::optional<CaptureDevice> PulseMicrophones::systemDefault() {
    const std::shared_ptr<PulseConnection> c = connection();
    if (!c) return std::nullopt;
    const QString name = c->defaultSource();
    for (const CaptureDevice& d : list())
        if (d.id == name) return d;
    return std::nullopt;  // none, or a monitor
}

bool PulseMicrophones::allowed() {
    if (connection()) return true;
    std::lock_guard lock(mutex_);
    return !(refusal_ && refusal_->code == kPulseAccessDenied);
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

void PulseMicrophones::announce() {
    const auto copy = watches_;
    for (const auto& [token, changed] : copy) changed();
}

std::expected<std::unique_ptr<QObject>, CaptureDeviceError> PulseMicrophones::record(const QString& id,
                                                                                     std::chrono::milliseconds fragment,
                                                                                     BlockHandler block,
                                                                                     EndHandler ended) {
    const auto all = list();
    if (std::none_of(all.begin(), all.end(), [&](const CaptureDevice& d) { return d.id == id; }))
        return std::unexpected(CaptureDeviceError{CaptureDeviceError::Kind::gone, 0,
                                                  QStringLiteral("That microphone is not connected.")});
    const std::shared_ptr<PulseConnection> c = connection();
    if (!c) return std::unexpected(CaptureDeviceError{CaptureDeviceError::Kind::gone, 0,
                                                      QStringLiteral("There is no sound server.")});
    auto recording = c->record(
        id, fragment,
        [block](const PulseBlock& b) { block(SoundBlock{b.samples, b.frames, b.latency}); },
        [ended](const PlatformError& e) {
            CaptureDeviceError error = deviceError(e);
            error.kind = CaptureDeviceError::Kind::gone;  // a stream that ends by itself lost its source or server
            ended(error);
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
