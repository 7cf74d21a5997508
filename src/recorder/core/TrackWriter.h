#pragma once

#include "recorder/core/PauseTimeline.h"
#include "recorder/core/RecorderError.h"
#include "recorder/core/TrackSink.h"

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pelmar {

// Writes one track of a take: retimes each captured sample onto the take's
// output timeline (dropping those inside pauses) and hands it to its own
// encoder thread, which feeds the sink. A capture thread never waits for the
// encoder: when the queue is full the sample is dropped and counted. The
// first failure of the sink closes the writer and is reported once.
class TrackWriter {
public:
    static constexpr int queueDepth = 6;
    // Sound comes in bursts when the sound server's source hands over
    // seconds at once; its blocks are small, and a dropped one is a hole.
    static constexpr int soundQueueDepth = 128;

    using ErrorCallback = std::function<void(const PlatformError&)>;
    using SinkOpener = std::function<std::expected<std::unique_ptr<TrackSink>, PlatformError>()>;

    // `onError` is called on the encoder thread, never with a lock held.
    // With `anchorsFirstSample` the first sample is placed at 0 (the screen:
    // the recording starts with its first picture).
    TrackWriter(QString name, std::unique_ptr<TrackSink> sink, std::shared_ptr<SharedTimeline> timeline,
                ErrorCallback onError, bool anchorsFirstSample, int depth = queueDepth);
    // Opens the sink on the encoder thread, so that samples can be taken
    // (and queued) while the encoder and its file are still being set up.
    TrackWriter(QString name, SinkOpener open, std::shared_ptr<SharedTimeline> timeline, ErrorCallback onError,
                bool anchorsFirstSample, int depth = queueDepth);
    ~TrackWriter();  // cancels a writer that was not finished
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    const QString& name() const { return name_; }

    // Waits until the sink is open: why it could not be opened, if so. A
    // sink that failed to open is never reported through `onError`.
    std::expected<void, PlatformError> opened();

    // Any thread; `time` is the sample's capture time on the host clock.
    void append(TrackSample sample, MediaTime time);

    // Closes the writer, lets the encoder write what is queued and completes
    // the file, lasting at least until `end`. Blocks: call it off the main
    // thread. noSamples without any sample (the file is abandoned); else a
    // failure classified (diskFull or writerFailed).
    std::expected<void, RecorderError> finish(MediaTime end);
    // Closes the writer and drops what is queued; the partial file stays for
    // whoever removes the package.
    void cancel();

    struct Counts {
        std::int64_t written = 0;  // samples taken into the queue
        std::int64_t dropped = 0;  // samples that met a full queue
        MediaTime lastEnd{};       // latest output end of a sample taken
        bool operator==(const Counts&) const = default;
    };
    Counts counts() const;

private:
    struct Queued {
        TrackSample sample;
        MediaTime out;
    };
    void encodeLoop(const SinkOpener& open);
    void stopThread(bool drain);

    const QString name_;
    std::unique_ptr<TrackSink> sink_;
    const std::shared_ptr<SharedTimeline> timeline_;
    const ErrorCallback onError_;
    const bool anchorsFirstSample_;
    const int depth_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable opened_;
    std::deque<Queued> queue_;
    bool closed_ = false;    // no more samples are taken
    bool stopping_ = false;  // the encoder thread ends once the queue is empty (or at once when discarding)
    bool discard_ = false;
    bool busy_ = false;      // the encoder thread is writing a sample
    std::optional<PlatformError> failure_;
    bool opening_ = true;
    std::optional<PlatformError> openFailure_;
    Counts counts_;
    std::thread thread_;
    bool done_ = false;  // finished or cancelled
};

}  // namespace pelmar
