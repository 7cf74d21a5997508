#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

namespace pelmar {

// One stream of 48 kHz 16-bit interleaved stereo to the desktop's default
// sound output. Not thread-safe: one thread uses a stream at a time.
class SoundStream {
public:
    static constexpr int rate = 48000;
    static constexpr int channels = 2;

    virtual ~SoundStream() = default;
    // Queues what fits of `frames` stereo frames without waiting; how many it took.
    virtual std::size_t write(const std::int16_t* samples, std::size_t frames) = 0;
    // Frames heard so far since the stream opened or was last flushed.
    virtual std::int64_t framesPlayed() = 0;
    // Stops the sound where it is, keeping what is queued; the count holds still.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Drops what is queued and counts from 0 again; a paused stream stays paused.
    virtual void flush() = 0;
};

// Sound output through Qt Multimedia's QAudioSink (PulseAudio, or PipeWire's
// PulseAudio service), opened on first use (see platform/core/Modules.h):
// the program itself links neither Qt Multimedia nor libpulse.
struct AudioOutModule {
    static constexpr const char* name = "audioout";
    static constexpr int version = 1;

    // Opens a stream holding about `bufferMilliseconds` of sound; the error
    // says why there is no sound (no server, no output device).
    std::expected<std::unique_ptr<SoundStream>, QString> (*open)(int bufferMilliseconds);
};

}  // namespace pelmar
