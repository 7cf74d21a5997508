#pragma once

#include "platform/core/SerialQueue.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace pelmar {

// The set-up's live level of one microphone, on a recording of its own:
// each block's average power in dB, −50 dB and below empty, 0 dB full.
// Its work runs on "pelmar.mic-meter"; levels and failures arrive on the
// main thread.
class MicLevelMeter : public QObject {
    Q_OBJECT
public:
    enum class Failure { missing, unusable };
    // "That microphone is no longer connected." / "pelmar cannot read that microphone."
    static QString describe(Failure failure);

    explicit MicLevelMeter(std::function<void(float)> onLevel, QObject* parent = nullptr);
    ~MicLevelMeter() override;

    // Meters the microphone `deviceID` (another one replaces the first; the
    // one already metered keeps its recording); returns at once. `onFailure`
    // with the failure's sentence, at most once.
    void start(const QString& deviceID, std::function<void(const QString&)> onFailure);
    // Stops metering; `stopped` once it has (also when it never ran).
    void stop(std::function<void()> stopped = {});

private:
    std::function<void(float)> onLevel_;
    std::shared_ptr<QObject> alive_ = std::make_shared<QObject>();  // bounds what the queue posts back
    // Only touched on the queue: the recording, of which microphone, and
    // whether it ended by itself (its source or the server gone).
    std::unique_ptr<QObject> recording_;
    QString recordingID_;
    std::shared_ptr<std::atomic<bool>> recordingEnded_;
    SerialQueue queue_{"pelmar.mic-meter"};
};

}  // namespace pelmar
