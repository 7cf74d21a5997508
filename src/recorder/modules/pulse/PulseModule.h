#pragma once

#include "recorder/core/PlatformError.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace pelmar {

// The sound server's side of the recorder (libpulse, its threaded main
// loop): the sources, and recording one of them. Reached through
// pelmar::module<PulseModule>() (platform/core/Modules.h). Failures are
// PlatformErrors of the PulseAudio domain.

struct PulseSource {
    QString name;
    QString description;
    bool bluetooth = false;  // the property "device.bus" is "bluetooth"
    bool monitor = false;    // the monitor of an output (system audio)
    bool operator==(const PulseSource&) const = default;
};

// What the server offers: its sources, in its order, and its default one.
struct PulseSources {
    std::vector<PulseSource> sources;
    QString defaultSource;
    bool operator==(const PulseSources&) const = default;
};

// One block of a recording: s16le, 48 kHz, mono.
struct PulseBlock {
    const std::int16_t* samples = nullptr;  // null: a hole the server reported, as silence
    std::size_t frames = 0;
    std::chrono::nanoseconds latency{};     // how long ago its first sample was taken
};

// A recording of one source; destroying it stops the stream and waits for
// a callback that runs.
class PulseRecording {
public:
    virtual ~PulseRecording() = default;
};

// A connection to the sound server; callbacks run on the connection's own
// thread.
class PulseConnection {
public:
    virtual ~PulseConnection() = default;

    // Records `source` in fragments of about `fragment`. The stream is never
    // moved to another source: when its source goes, it ends. `ended` is
    // called once when it ends by itself. Waits for the server (until the
    // connection is up and the stream runs): never on the main thread.
    virtual std::expected<std::unique_ptr<PulseRecording>, PlatformError> record(
        const QString& source, std::chrono::milliseconds fragment, std::function<void(const PulseBlock&)> block,
        std::function<void(const PlatformError&)> ended) = 0;
};

struct PulseModule {
    static constexpr const char* name = "pulse";
    static constexpr int version = 2;

    // Starts connecting to the user's sound server (never starting one) and
    // returns at once: nothing here waits for the server. On the
    // connection's thread, `listed` tells the sources and the default once
    // connected, then again whenever either differs from what it told last
    // (a source merely starting or stopping, or changing its volume, tells
    // nothing); `lost` once when the server cannot be reached or goes away.
    std::expected<std::unique_ptr<PulseConnection>, PlatformError> (*connect)(
        std::function<void(const PulseSources&)> listed, std::function<void(const PlatformError&)> lost);
};

// The error code libpulse gives for a refused connection (PA_ERR_ACCESS).
inline constexpr int kPulseAccessDenied = 1;

}  // namespace pelmar
