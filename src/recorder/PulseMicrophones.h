#pragma once

#include "platform/CaptureDevices.h"
#include "recorder/modules/pulse/PulseModule.h"

#include <memory>
#include <mutex>
#include <vector>

namespace pelmar {

// The microphones of the user's PulseAudio server, through the pulse
// module: connected on first use, and again after the server went away.
// record() may be called from a worker thread (the recorder's start); the
// rest belongs to the main thread.
class PulseMicrophones final : public Microphones {
public:
    PulseMicrophones();
    ~PulseMicrophones() override;

    std::vector<CaptureDevice> list() override;
    std::optional<CaptureDevice> systemDefault() override;
    bool allowed() override;
    std::unique_ptr<QObject> watch(std::function<void()> changed) override;
    std::expected<std::unique_ptr<QObject>, CaptureDeviceError> record(const QString& id,
                                                                       std::chrono::milliseconds fragment,
                                                                       BlockHandler block, EndHandler ended) override;

private:
    // The live connection, made when there is none; null without a server.
    std::shared_ptr<PulseConnection> connection();
    void announce();

    std::mutex mutex_;  // guards the connection and the refusal
    std::shared_ptr<PulseConnection> connection_;  // also held by each recording
    std::optional<PlatformError> refusal_;  // the last connection attempt's error
    std::vector<std::pair<QObject*, std::function<void()>>> watches_;
    std::shared_ptr<QObject> alive_ = std::make_shared<QObject>();  // bounds the posted announcements
};

}  // namespace pelmar
