#include "recorder/MicLevelMeter.h"

#include "platform/CaptureDevices.h"
#include "recorder/core/SoundLevels.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace pelmar {

QString MicLevelMeter::describe(Failure failure) {
    switch (failure) {
    case Failure::missing: return QStringLiteral("That microphone is no longer connected.");
    case Failure::unusable: return QStringLiteral("pelmar cannot read that microphone.");
    }
    return {};
}

MicLevelMeter::MicLevelMeter(std::function<void(float)> onLevel, QObject* parent)
    : QObject(parent), onLevel_(std::move(onLevel)) {}

MicLevelMeter::~MicLevelMeter() {
    queue_.run([this] { recording_.reset(); });
}

namespace {

// Runs `work` on the main thread while `alive` lives.
void onMainThread(const QPointer<QObject>& alive, std::function<void()> work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, work = std::move(work)] {
            if (alive) work();
        },
        Qt::QueuedConnection);
}

}  // namespace

void MicLevelMeter::start(const QString& deviceID, std::function<void(const QString&)> onFailure) {
    QPointer<QObject> alive(alive_.get());
    auto levels = onLevel_;
    queue_.add([this, deviceID, onFailure, alive, levels] {
        recording_.reset();  // a second start replaces the first
        auto fail = [&](Failure f) { onMainThread(alive, [onFailure, f] { if (onFailure) onFailure(describe(f)); }); };
        const std::vector<CaptureDevice> all = Microphones::shared().list();
        if (std::none_of(all.begin(), all.end(), [&](const CaptureDevice& d) { return d.id == deviceID; }))
            return fail(Failure::missing);
        auto recorded = Microphones::shared().record(
            deviceID, std::chrono::milliseconds(20),
            [alive, levels](const SoundBlock& block) {
                const float level = SoundLevels::meterLevel(SoundLevels::averagePower(block.samples, block.frames));
                onMainThread(alive, [levels, level] {
                    if (levels) levels(level);
                });
            },
            {});
        if (!recorded)
            return fail(recorded.error().kind == CaptureDeviceError::Kind::gone ? Failure::missing : Failure::unusable);
        recording_ = std::move(*recorded);
    });
}

void MicLevelMeter::stop(std::function<void()> stopped) {
    QPointer<QObject> alive(alive_.get());
    queue_.add([this, stopped, alive] {
        recording_.reset();
        if (stopped) onMainThread(alive, stopped);
    });
}

}  // namespace pelmar
