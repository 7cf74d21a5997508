#pragma once

#include "platform/CaptureDevices.h"
#include "recorder/modules/pulse/PulseModule.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pelmar {

// The microphones of the user's PulseAudio server, through the pulse
// module: connected on first use, and again at the first use after the
// server went away. The main thread never waits for the server: list(),
// systemDefault() and allowed() answer from what the server last told, and
// watches hear only of a change of the sources (their names or titles) or
// of the default. record() waits for the server: it is for worker threads
// (the meter's, the recorder's start); the rest belongs to the main thread.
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
    // What the server last told, as the set-up sees it.
    struct Known {
        std::vector<CaptureDevice> microphones;
        std::optional<CaptureDevice> systemDefault;
        bool refused = false;  // the server turned this program away
        bool operator==(const Known&) const = default;
    };

    // The connection, started when there is none; null when the module is
    // missing or the connection could not even begin.
    std::shared_ptr<PulseConnection> connection();
    // On the main thread, from the connection `generation`.
    void listed(std::uint64_t generation, const PulseSources& sources);
    void lost(std::uint64_t generation, const PlatformError& error);
    void settle(Known now);

    std::mutex mutex_;  // guards the connection and its generation
    std::shared_ptr<PulseConnection> connection_;  // also held by each recording
    std::uint64_t generation_ = 0;  // of connection_; a later one ignores what an earlier one says
    Known known_;  // main thread
    std::vector<std::pair<QObject*, std::function<void()>>> watches_;
    std::shared_ptr<QObject> alive_ = std::make_shared<QObject>();  // bounds the posted answers
};

}  // namespace pelmar
