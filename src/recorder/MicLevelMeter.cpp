/*
 * Measures one microphone on a serial queue and hands the results to the main thread. start() and
 * stop() only queue their work, so a later call finds what the earlier one left in recording_ and
 * recordingID_. Levels, failures and the stop notice travel back through onMainThread(), which
 * drops them once the meter is gone.
 */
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
    // Released on the queue, because start() and stop() use the recording only there.
    queue_.run([this] { recording_.reset(); });
}

namespace {

// Runs `work` on the main thread while `alive` lives.
void onMainThread(const QPointer<QObject>& alive, std::function<void()> work) {
    // Queued even when called from the main thread, so `work` never runs inside the caller;
    // `alive` is tested on delivery, not on posting.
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
    // A copy for the block handler, which then needs nothing of the meter but `alive`.
    auto levels = onLevel_;
    queue_.add([this, deviceID, onFailure, alive, levels] {
        // Opening the microphone again would change its source, which tells
        // every watch of the sound server: only another one replaces it.
        if (recording_ && recordingID_ == deviceID && !recordingEnded_->load()) return;
        // Let go before the new one opens: if record() fails, recording_ stays null and a later
        // start() with the same ID tries again.
        recording_.reset();
        auto fail = [&](Failure f) { onMainThread(alive, [onFailure, f] { if (onFailure) onFailure(describe(f)); }); };
        // One flag for each recording, so a late end of a replaced one cannot mark its successor
        // as ended.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto recorded = Microphones::shared().record(
            deviceID, std::chrono::milliseconds(20),
            [alive, levels](const SoundBlock& block) {
                const float level = SoundLevels::meterLevel(SoundLevels::averagePower(block.samples, block.frames));
                onMainThread(alive, [levels, level] {
                    if (levels) levels(level);
                });
            },
            [ended](const CaptureDeviceError&) { *ended = true; });
        if (!recorded)
            return fail(recorded.error().kind == CaptureDeviceError::Kind::gone ? Failure::missing : Failure::unusable);
        recording_ = std::move(*recorded);
        recordingID_ = deviceID;
        recordingEnded_ = std::move(ended);
    });
}

void MicLevelMeter::stop(std::function<void()> stopped) {
    QPointer<QObject> alive(alive_.get());
    queue_.add([this, stopped, alive] {
        recording_.reset();
        recordingID_.clear();
        if (stopped) onMainThread(alive, stopped);
    });
}

}  // namespace pelmar
