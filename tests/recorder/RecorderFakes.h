/*
 * Lets a test play both ends of the recorder: it sends frames in through a StreamControl and reads
 * from a SinkLog what came out. FakeStream and FakeSink hold these by shared_ptr, so the test
 * keeps its own handle after giving the fake away. Frames flow only between start(), which stores
 * the handlers, and stop(), which drops them. Each shared object has its own mutex, and code that
 * touches its fields directly while other threads run must lock it. Gate is separate and holds a
 * thread at a chosen point.
 */
#pragma once

// Stand-ins for the recorder's sinks and streams, so that the engine's
// arithmetic and its endings are tested without X or FFmpeg.
#include "platform/ScreenStream.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"
#include "platform/core/HostClock.h"
#include "recorder/core/TrackSink.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace pelmar::test {

// A time of `s` seconds.
inline MediaTime at(double s) { return std::chrono::duration_cast<MediaTime>(std::chrono::duration<double>(s)); }

// Remembers what it was given; can hold the encoder thread or fail.
struct SinkLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MediaTime> written;  // output times
    // Magnitudes are added so that positive and negative samples cannot cancel out: 0 means that
    // nothing but silence was written.
    std::int64_t loudness = 0;       // the sum of |sample| over the sound written
    std::optional<MediaTime> finishedAt;
    bool cancelled = false;
    bool hold = false;                        // write() waits while set
    // A failed write is not added to `written`, so the writes after it fail too. With 3, two
    // succeed, the third finds 2 + 1 == 3 and fails, and so does each one that follows.
    int failAtWrite = 0;                      // the n-th write fails (1-based); 0 never
    PlatformError failure = PlatformError::posix(EIO);
    std::optional<PlatformError> finishFailure;

    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return written.size();
    }
};

class FakeSink final : public TrackSink {
public:
    explicit FakeSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
    std::expected<void, PlatformError> write(const TrackSample& sample, MediaTime out) override {
        std::unique_lock lock(log_->mutex);
        // The wait gives up the mutex, so count() and cancel() still work while a write is held.
        // cancel() does not end the wait; release() does.
        log_->changed.wait(lock, [&] { return !log_->hold; });
        if (log_->failAtWrite > 0 && int(log_->written.size()) + 1 == log_->failAtWrite)
            return std::unexpected(log_->failure);
        log_->written.push_back(out);
        if (const auto* sound = std::get_if<TrackSound>(&sample.data))
            for (std::size_t i = 0; i < sound->frames * std::size_t(sound->channels); ++i)
                log_->loudness += std::abs(int(sound->samples[i]));
        // Wakes a test that waits on `changed` for a number of writes.
        log_->changed.notify_all();
        return {};
    }
    std::expected<void, PlatformError> finish(MediaTime end) override {
        std::lock_guard lock(log_->mutex);
        // Recorded before the failure is returned, so a test can see the end time even when
        // finishing fails.
        log_->finishedAt = end;
        if (log_->finishFailure) return std::unexpected(*log_->finishFailure);
        return {};
    }
    void cancel() override {
        std::lock_guard lock(log_->mutex);
        log_->cancelled = true;
    }

private:
    std::shared_ptr<SinkLog> log_;
};

// Holds whoever passes while closed; tells whether someone came.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool came = false;

    void pass() {
        std::unique_lock lock(mutex);
        // Set before the wait, so reached() is already true while the thread is held. It is never
        // reset, and it is set at an open gate too.
        came = true;
        changed.notify_all();
        // The condition is checked again on waking, so a close() that quickly follows open() can
        // keep a waiting thread inside.
        changed.wait(lock, [&] { return !closed; });
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void open() {
        std::lock_guard lock(mutex);
        closed = false;
        changed.notify_all();
    }
    bool reached() {
        std::lock_guard lock(mutex);
        return came;
    }
};

// A stream whose frames the test sends, on the test's own thread.
struct StreamControl {
    std::mutex mutex;
    ScreenStream::FrameHandler onFrame;
    ScreenStream::StopHandler onStopped;
    QRect area{0, 0, 1920, 1080};
    std::optional<ScreenStreamError> openFailure;
    std::optional<ScreenStream::Source> opened;
    bool stopped = false;

    // A frame stamped now; false when the stream is not running.
    bool frame() {
        ScreenStream::FrameHandler handler;
        {
            // The handler is copied under the lock but called without it, because it may end in
            // stop(), which takes the same mutex and would deadlock. A stop() from another thread
            // does not wait for a call already under way.
            std::lock_guard lock(mutex);
            if (stopped || !onFrame) return false;
            handler = onFrame;
        }
        ScreenFrame f;
        f.time = HostClock::current().now();
        f.size = area.size();
        // Static, so the pointer outlives the call. It holds 16 bytes however large f.size is, so
        // a receiver must not read the pixels by that size.
        static const std::uint8_t pixels[16] = {};
        f.bits = pixels;
        f.stride = 4;
        handler(std::move(f));
        return true;
    }
    // Reports the error without marking the stream as stopped: frame() goes on working until
    // stop() is called. After stop() there is no handler left and nothing happens.
    void die(ScreenStreamError error) {
        ScreenStream::StopHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = onStopped;
        }
        if (handler) handler(error);
    }
};

class FakeStream final : public ScreenStream {
public:
    explicit FakeStream(std::shared_ptr<StreamControl> control) : control_(std::move(control)) {}
    std::expected<QRect, ScreenStreamError> open(const Source& source) override {
        std::lock_guard lock(control_->mutex);
        // Remembered even when opening is set to fail, so a test can check what was asked for.
        control_->opened = source;
        if (control_->openFailure) return std::unexpected(*control_->openFailure);
        return control_->area;
    }
    // The first argument is ignored, as frames come just when the test calls frame(). Clearing
    // `stopped` lets a stopped stream be started again.
    std::expected<void, ScreenStreamError> start(int, FrameHandler onFrame, StopHandler onStopped) override {
        std::lock_guard lock(control_->mutex);
        control_->onFrame = std::move(onFrame);
        control_->onStopped = std::move(onStopped);
        control_->stopped = false;
        return {};
    }
    void stop() override {
        std::lock_guard lock(control_->mutex);
        control_->stopped = true;
        // Emptying the handlers also lets go of whatever they captured.
        control_->onFrame = {};
        control_->onStopped = {};
    }
    std::int64_t skipped() const override { return 0; }

private:
    std::shared_ptr<StreamControl> control_;
};

// A camera picture of nothing in particular.
class FakeCameraFrame final : public CameraFrame {
public:
    TrackPicture picture() const override {
        TrackPicture p;
        p.format = TrackPicture::Format::yuv420p;
        // In yuv420p colour is stored once per 2 x 2 pixels, so this is the smallest size with
        // even sides.
        p.size = QSize(2, 2);
        return p;
    }
    // QImage does not initialise the pixels here, so only size and format mean anything.
    QImage filled(QSize size) const override { return QImage(size, QImage::Format_ARGB32); }
};

}  // namespace pelmar::test
