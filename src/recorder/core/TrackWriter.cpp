/*
 * Hands samples from capturing threads to one encoder thread through a bounded queue. append()
 * maps a sample's time to output time and queues or drops it; encodeLoop() opens the sink if
 * needed, then writes the samples in order without holding the lock. The mutex guards the queue,
 * the counts and the flags. finish() and cancel() both close the queue and join the thread before
 * they touch the sink, so the sink is used by one thread at a time, and whichever comes first
 * settles the outcome.
 */
#include "recorder/core/TrackWriter.h"

#include <algorithm>

namespace pelmar {

TrackWriter::TrackWriter(QString name, std::unique_ptr<TrackSink> sink, std::shared_ptr<SharedTimeline> timeline,
                         ErrorCallback onError, bool anchorsFirstSample, int depth)
    : name_(std::move(name)),
      sink_(std::move(sink)),
      timeline_(std::move(timeline)),
      onError_(std::move(onError)),
      anchorsFirstSample_(anchorsFirstSample),
      depth_(depth),
      opening_(false) {
    // Started in the body, once the members it uses are set. The sink is already there, so
    // opened() does not wait.
    thread_ = std::thread([this] { encodeLoop({}); });
}

TrackWriter::TrackWriter(QString name, SinkOpener open, std::shared_ptr<SharedTimeline> timeline,
                         ErrorCallback onError, bool anchorsFirstSample, int depth)
    : name_(std::move(name)),
      timeline_(std::move(timeline)),
      onError_(std::move(onError)),
      anchorsFirstSample_(anchorsFirstSample),
      depth_(depth) {
    thread_ = std::thread([this, open = std::move(open)] { encodeLoop(open); });
}

TrackWriter::~TrackWriter() { cancel(); }

void TrackWriter::append(TrackSample sample, MediaTime time) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    std::optional<MediaTime> out = timeline_->retime(time);
    if (!out) return;  // before the start or inside a pause
    if (anchorsFirstSample_ && counts_.written == 0) out = MediaTime{};
    // The sample being encoded counts too: with a depth of 3, two queued and one in the sink mean
    // that the next is dropped. Dropping keeps the capturing thread from waiting for the encoder.
    if (std::ssize(queue_) + (busy_ ? 1 : 0) >= depth_) {
        ++counts_.dropped;
        lock.unlock();  // the sample's memory goes back outside the lock
        return;
    }
    ++counts_.written;
    // The latest end is kept, not the last sample's, and a negative duration counts as zero;
    // finish() will not end the track before it.
    counts_.lastEnd = std::max(counts_.lastEnd, *out + std::max(MediaTime{}, sample.duration));
    queue_.push_back({std::move(sample), *out});
    wake_.notify_one();
}

std::expected<void, PlatformError> TrackWriter::opened() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return !opening_; });
    if (openFailure_) return std::unexpected(*openFailure_);
    return {};
}

void TrackWriter::encodeLoop(const SinkOpener& open) {
    if (open) {
        std::expected<std::unique_ptr<TrackSink>, PlatformError> sink = open();
        std::unique_lock lock(mutex_);
        opening_ = false;
        if (sink) {
            sink_ = std::move(*sink);
        } else {
            // Whoever waits in opened() hears of it; the writer takes no more.
            openFailure_ = failure_ = sink.error();
            closed_ = true;
            // Moved out under the lock but destroyed after the unlock, when the function returns,
            // so that freeing pictures does not hold up append().
            std::deque<Queued> dropped = std::move(queue_);
            queue_.clear();
            lock.unlock();
            opened_.notify_all();
            return;
        }
        lock.unlock();
        opened_.notify_all();
    }
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        // When draining, `stopping_` alone does not end the loop: it goes on until the queue is
        // empty. `discard_` ends it at once.
        if (discard_ || queue_.empty()) {
            std::deque<Queued> dropped = std::move(queue_);
            queue_.clear();
            lock.unlock();
            return;
        }
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();

        std::expected<void, PlatformError> written = sink_->write(next.sample, next.out);
        next = {};  // gives the sample's memory back before taking the lock

        lock.lock();
        busy_ = false;
        if (!written) {
            failure_ = written.error();
            closed_ = true;
            std::deque<Queued> dropped = std::move(queue_);
            queue_.clear();
            lock.unlock();
            dropped.clear();
            // Runs on the encoder thread with the lock released. The callback must not be the one
            // to call finish() or cancel(), as these join this very thread.
            if (onError_) onError_(written.error());
            return;
        }
    }
}

void TrackWriter::stopThread(bool drain) {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that the encoder thread cannot miss the change between testing
        // its condition and going to sleep.
        stopping_ = true;
        if (!drain) discard_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::expected<void, RecorderError> TrackWriter::finish(MediaTime end) {
    Counts counts;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (done_) return std::unexpected(RecorderError::of(RecorderError::Kind::notRecording));
        done_ = true;
        // append() refuses samples once `closed_` is set, so this copy is final.
        counts = counts_;
    }
    if (counts.written < 1) {
        stopThread(false);
        if (sink_) sink_->cancel();
        return std::unexpected(RecorderError::noSamples(name_));
    }
    stopThread(true);
    std::optional<PlatformError> failure;
    {
        std::lock_guard lock(mutex_);
        // Read after the join, so that a failure on the last queued samples is seen as well.
        failure = failure_;
    }
    if (failure) {
        // There is no sink when opening it failed.
        if (sink_) sink_->cancel();
        return std::unexpected(classify(*failure));
    }
    if (std::expected<void, PlatformError> finished = sink_->finish(std::max(counts.lastEnd, end)); !finished)
        return std::unexpected(classify(finished.error()));
    return {};
}

void TrackWriter::cancel() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // After finish(), or a second time, this does nothing, so the destructor can call it in
        // any case.
        if (done_) return;
        done_ = true;
    }
    stopThread(false);
    if (sink_) sink_->cancel();
}

TrackWriter::Counts TrackWriter::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace pelmar
