#include "video-editor/core/MediaPlayer.h"

#include "platform/core/Modules.h"
#include "render/core/PlayerItem.h"
#include "video-editor/modules/audioout/AudioOutModule.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

namespace pelmar {

namespace {

constexpr int kSoundBufferMs = 100;        // what the sound server holds queued
constexpr std::size_t kSoundChunk = 1024;  // frames read from the mix at a time
constexpr auto kSoundPoll = std::chrono::milliseconds(5);
constexpr double kClockReach = 0.02;  // how far the clock runs on past the last played count
constexpr int kReportMs = 33;         // the time report, about 1/30 s
constexpr int kMaxHeight = 1080;
// A reader that fell behind the clock jumps this far past it, so the frame
// it draws next is on time.
constexpr double kCatchUpLead = 3.0 / PlayerItem::framesPerSecond;
// The reader yields to the sound: a starved sound output stalls the clock.
constexpr int kReaderNiceness = 5;
// Grid frames queued at most, new pictures and repeats of the one before
// together (about a quarter second): a still picture is not read far ahead.
constexpr std::size_t kMostQueued = 16;

// One line, once per process, when there is no sound to play through.
void reportSilence(const QString& reason) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::fprintf(stderr, "pelmar: no sound output (%s); the preview plays silent\n", qPrintable(reason));
    });
}

std::expected<std::unique_ptr<SoundStream>, QString> openSound() {
    auto out = module<AudioOutModule>();
    if (!out) return std::unexpected(out.error());
    return (*out)->open(kSoundBufferMs);
}

}  // namespace

struct MediaPlayer::Decoded {
    QImage image;
    double time = 0;
    std::optional<QString> error;
};

struct MediaPlayer::Shared {
    enum class OutputState { untried, available, unavailable };

    struct SeekCommand {
        double time = 0;
        double before = 0;
        double after = 0;
        bool reported = true;
    };
    struct Queued {
        QImage image;
        double time = 0;
        bool same = false;  // the picture of the entry before it: nothing to show anew
    };

    std::mutex mutex;
    std::condition_variable readerWake;
    std::condition_variable audioWake;
    bool stop = false;

    // The reader's side: the item and height it decodes, the seek to make.
    std::shared_ptr<PlayerItem> item;
    int height = 0;
    std::uint64_t epoch = 0;  // each seek and item change moves it on
    std::optional<SeekCommand> seek;
    std::deque<Queued> queue;  // frames after the one shown, in time order
    bool ended = false;        // nothing more comes after the queue
    std::int64_t skipped = 0;  // frames the reader left out to catch up

    // The audio thread's side: play from `audioFrom` while `audioRun`.
    bool audioRun = false;
    double audioFrom = 0;
    std::uint64_t audioVersion = 0;  // each start of playing moves it on
    OutputState output = OutputState::untried;
    std::uint64_t playedVersion = 0;
    std::int64_t played = 0;  // frames heard in that run
    std::chrono::steady_clock::time_point playedAt;

    // The clock of the current run of playing, read by the main thread to
    // show frames and by the reader to know when it fell behind.
    bool running = false;
    double base = 0;  // output time at which the run started
    std::chrono::steady_clock::time_point started;
    bool soundClock = false;  // the item has sound to clock by
    double lastReading = 0;   // the clock never runs back within a run

    // Whether the reader has frames enough ahead; the mutex held.
    bool queueFull() const {
        const auto pictures = std::count_if(queue.begin(), queue.end(), [](const Queued& q) { return !q.same; });
        return pictures >= MediaPlayer::framesAhead || queue.size() >= kMostQueued;
    }

    // Output seconds now; the mutex held. Without sound (none in the item,
    // no output) the steady clock, else the sound output's count, which
    // holds the picture back until the sound starts.
    double clock() {
        const auto now = std::chrono::steady_clock::now();
        double t;
        if (soundClock && output != OutputState::unavailable) {
            const std::int64_t heard = playedVersion == audioVersion ? played : 0;
            t = base + double(heard) / SoundStream::rate;
            if (heard > 0) t += std::min(kClockReach, std::chrono::duration<double>(now - playedAt).count());
        } else {
            t = base + std::chrono::duration<double>(now - started).count();
        }
        lastReading = std::max(lastReading, t);
        return lastReading;
    }
};

MediaPlayer::MediaPlayer() : shared_(std::make_shared<Shared>()) {
    presentTimer_.setSingleShot(true);
    presentTimer_.setTimerType(Qt::PreciseTimer);
    connect(&presentTimer_, &QTimer::timeout, this, &MediaPlayer::present);
    reportTimer_.setTimerType(Qt::PreciseTimer);
    reportTimer_.setInterval(kReportMs);
    connect(&reportTimer_, &QTimer::timeout, this, [this] { emit timeReported(currentTime()); });
}

MediaPlayer::~MediaPlayer() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->readerWake.notify_all();
    shared_->audioWake.notify_all();
    if (reader_.joinable()) reader_.join();
    if (audio_.joinable()) audio_.join();
}

void MediaPlayer::ensureThreads() {
    if (reader_.joinable()) return;
    reader_ = std::thread([this] { readerLoop(); });
    audio_ = std::thread([this] { audioLoop(); });
}

// --- Reader thread ----------------------------------------------------------

void MediaPlayer::readerLoop() {
    ::setpriority(PRIO_PROCESS, pid_t(::gettid()), kReaderNiceness);
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    std::shared_ptr<PlayerItem> item;
    std::unique_ptr<PlayerItem::VideoReader> reader;
    int readerHeight = -1;
    std::uint64_t position = 0;  // the epoch the reader's position belongs to
    double nextTime = 0;         // where the reader's next frame starts
    double frameCost = 0;        // seconds a frame takes to draw, smoothed
    // After a coarse seek, paused: no frames drawn ahead (the next scrub
    // step would drop them), but the screen decoded on towards the time
    // asked for, so that the exact seek that settles the scrub only draws.
    bool coarse = false;
    bool heading = false;
    double headingTo = 0;
    // Results go to the main thread, where they count only for the item they came from.
    const auto post = [this](auto body) { QMetaObject::invokeMethod(this, std::move(body), Qt::QueuedConnection); };
    const auto postFailure = [&](const RenderError& error) {
        post([this, from = std::weak_ptr<PlayerItem>(item), error = error.description()] {
            if (item_ && item_ == from.lock()) fail(error);
        });
    };
    for (;;) {
        // Frames ahead also while paused after an exact seek: a frame step
        // then reads on from a decoder already standing at the next picture.
        s.readerWake.wait(lock, [&] {
            return s.stop || s.seek || s.item != item || (item && s.height != readerHeight) ||
                   (reader && !s.ended && position == s.epoch &&
                    (s.running ? !s.queueFull() : heading || (!coarse && !s.queueFull())));
        });
        if (s.stop) return;
        if (s.item != item || (item && s.height != readerHeight)) {
            const bool sameItem = s.item == item;
            item = s.item;
            readerHeight = s.height;
            reader.reset();
            if (!item) continue;
            lock.unlock();
            auto made = item->videoReader(readerHeight);
            // A new height goes on from the same place.
            std::expected<void, RenderError> placed;
            if (made && sameItem && position != 0) placed = (*made)->seek(nextTime);
            lock.lock();
            if (!made || !placed) {
                s.ended = true;
                postFailure(made ? placed.error() : made.error());
                continue;
            }
            reader = std::move(*made);
            if (!sameItem) position = 0;
            continue;
        }
        if (s.seek) {
            const Shared::SeekCommand command = *s.seek;
            s.seek.reset();
            coarse = command.before > 0 || command.after > 0;
            heading = false;
            const std::uint64_t epoch = s.epoch;
            Decoded decoded;
            if (!reader) {
                decoded.error = QString();  // no reader: the item could not be opened
            } else {
                lock.unlock();
                // A newer seek or item ends the decoding between pictures;
                // the next seek ahead reads on from where this one got to.
                const auto superseded = [&] {
                    const std::lock_guard check(s.mutex);
                    return s.stop || epoch != s.epoch;
                };
                auto sought = reader->seek(command.time, command.before, command.after);
                std::expected<bool, RenderError> reached =
                    sought ? reader->approach(superseded) : std::unexpected(sought.error());
                if (reached && !*reached) {
                    lock.lock();
                    continue;
                }
                std::expected<std::optional<PlayerItem::Frame>, RenderError> first =
                    reached ? reader->next() : std::unexpected(reached.error());
                lock.lock();
                if (!first)
                    decoded.error = first.error().description();
                else if (*first)
                    decoded = Decoded{std::move((*first)->image), (*first)->time, std::nullopt};
                else
                    decoded.time = command.time;
            }
            if (epoch != s.epoch) continue;  // a newer seek or item came meanwhile
            position = epoch;
            heading = coarse && !decoded.error && decoded.time < command.time;
            headingTo = command.time;
            nextTime = decoded.time + 1.0 / PlayerItem::framesPerSecond;
            s.queue.clear();
            s.ended = decoded.error.has_value();
            post([this, epoch, reported = command.reported, decoded = std::move(decoded)] {
                seekFinished(epoch, reported, decoded);
            });
            continue;
        }
        if (heading) {
            heading = false;
            if (s.running) continue;
            const std::uint64_t epoch = s.epoch;
            lock.unlock();
            // Ends at a newer seek or item, or when playing starts.
            reader->approach(headingTo, [&] {
                const std::lock_guard check(s.mutex);
                return s.stop || epoch != s.epoch || s.running;
            });
            lock.lock();
            continue;
        }
        // Decoding ahead of the shown frame; behind the clock, on to where
        // the clock will be once this frame is drawn.
        const std::uint64_t epoch = s.epoch;
        const double now = s.running ? s.clock() : -std::numeric_limits<double>::infinity();
        lock.unlock();
        std::int64_t skipped = 0;
        if (now > nextTime) {
            const double ahead = std::max(kCatchUpLead, 2 * frameCost);
            const double target =
                std::ceil((now + ahead) * PlayerItem::framesPerSecond) / PlayerItem::framesPerSecond;
            reader->skipTo(target);
            skipped = std::llround((target - nextTime) * PlayerItem::framesPerSecond);
        }
        const auto began = std::chrono::steady_clock::now();
        auto next = reader->next();
        frameCost = 0.8 * frameCost + 0.2 * std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        lock.lock();
        if (epoch != s.epoch || position != epoch) continue;
        s.skipped += std::max<std::int64_t>(0, skipped);
        const bool wasEmpty = s.queue.empty();
        if (!next) {
            s.ended = true;
            postFailure(next.error());
        } else if (!*next) {
            s.ended = true;
        } else {
            nextTime = (*next)->time + 1.0 / PlayerItem::framesPerSecond;
            s.queue.push_back({std::move((*next)->image), (*next)->time, (*next)->same});
        }
        if (wasEmpty) post([this] {
            if (playing_ && !seekDone_ && !presentTimer_.isActive()) present();
        });
    }
}

// --- Audio thread -----------------------------------------------------------

void MediaPlayer::audioLoop() {
    Shared& s = *shared_;
    std::unique_ptr<SoundStream> out;
    std::unique_ptr<PlayerItem::SoundReader> sound;
    std::vector<std::int16_t> pending;  // read from the mix, not yet taken by the output
    std::size_t pendingAt = 0;          // frames of `pending` already written
    std::uint64_t version = 0;
    bool running = false;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (running)
            s.audioWake.wait_for(lock, kSoundPoll, [&] { return s.stop || !s.audioRun || s.audioVersion != version; });
        else
            s.audioWake.wait(lock, [&] { return s.stop || (s.audioRun && s.audioVersion != version); });
        if (s.stop) break;
        if (!s.audioRun) {
            if (running && out) {
                lock.unlock();
                out->pause();
                lock.lock();
            }
            running = false;
            continue;
        }
        if (s.audioVersion != version) {
            version = s.audioVersion;
            const double from = s.audioFrom;
            const std::shared_ptr<PlayerItem> item = s.item;
            const bool untried = s.output == Shared::OutputState::untried;
            lock.unlock();
            if (untried) {
                auto opened = openSound();
                if (opened) {
                    out = std::move(*opened);
                } else {
                    reportSilence(opened.error());
                }
            }
            sound = out && item ? item->soundReader() : nullptr;
            if (sound) sound->seek(from);
            if (out) {
                out->flush();
                out->resume();
            }
            pending.clear();
            pendingAt = 0;
            lock.lock();
            if (untried) s.output = out ? Shared::OutputState::available : Shared::OutputState::unavailable;
            s.playedVersion = version;
            s.played = 0;
            s.playedAt = std::chrono::steady_clock::now();
            running = out && sound;
            continue;
        }
        if (!running) continue;
        lock.unlock();
        // Keep the output's buffer full; past the mix's end, silence keeps the clock going.
        for (;;) {
            if (pendingAt * SoundStream::channels >= pending.size()) {
                pending.assign(kSoundChunk * SoundStream::channels, 0);
                auto read = sound->read(pending.data(), kSoundChunk);
                const std::size_t got = read ? *read : 0;
                if (got < kSoundChunk) std::fill(pending.begin() + got * SoundStream::channels, pending.end(), 0);
                pendingAt = 0;
            }
            const std::size_t left = pending.size() / SoundStream::channels - pendingAt;
            const std::size_t taken = out->write(pending.data() + pendingAt * SoundStream::channels, left);
            pendingAt += taken;
            if (taken < left) break;
        }
        const std::int64_t played = out->framesPlayed();
        lock.lock();
        if (version == s.audioVersion) {
            s.played = played;
            s.playedAt = std::chrono::steady_clock::now();
        }
    }
    lock.unlock();
    sound.reset();
    out.reset();
}

// --- Main thread ------------------------------------------------------------

std::uint64_t MediaPlayer::requestSeek(double time, double before, double after, bool reported) {
    std::uint64_t epoch;
    {
        const std::lock_guard lock(shared_->mutex);
        epoch = ++shared_->epoch;
        shared_->seek = Shared::SeekCommand{time, before, after, reported};
        shared_->queue.clear();
        shared_->ended = false;
    }
    shared_->readerWake.notify_all();
    return epoch;
}

void MediaPlayer::interruptSeek() {
    if (!seekDone_) return;
    SeekDone done = std::move(seekDone_);
    seekDone_ = nullptr;
    QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
}

void MediaPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    interruptSeek();
    stopClock();
    playing_ = false;
    item_ = std::move(item);
    status_ = Status::unknown;
    error_.clear();
    time_ = 0;
    frame_ = QImage();
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->item = item_;
        ++shared_->epoch;
        shared_->seek.reset();
        shared_->queue.clear();
        shared_->ended = false;
    }
    shared_->readerWake.notify_all();
    if (item_) ensureThreads();
    emit frameChanged();
}

void MediaPlayer::seek(double time, double toleranceBefore, double toleranceAfter, SeekDone done) {
    interruptSeek();
    if (!item_ || status_ == Status::failed) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    if (playing_) stopClock();
    seekDone_ = std::move(done);
    seekExact_ = !(toleranceBefore > 0 || toleranceAfter > 0);
    seekTarget_ = std::isfinite(time) ? std::clamp(time, 0.0, item_->duration()) : 0;
    seekEpoch_ = requestSeek(seekTarget_, std::max(0.0, toleranceBefore), std::max(0.0, toleranceAfter), true);
}

void MediaPlayer::seekFinished(std::uint64_t epoch, bool reported, const Decoded& decoded) {
    {
        const std::lock_guard lock(shared_->mutex);
        if (epoch != shared_->epoch) return;
    }
    const bool answers = reported && seekDone_ && epoch == seekEpoch_;
    if (decoded.error) {
        fail(*decoded.error);
        if (answers) {
            SeekDone done = std::move(seekDone_);
            seekDone_ = nullptr;
            done(false);
        }
        return;
    }
    if (!decoded.image.isNull()) {
        frame_ = decoded.image;
        emit frameChanged();
    }
    status_ = Status::readyToPlay;
    if (!answers) return;
    time_ = seekExact_ ? seekTarget_ : decoded.time;
    SeekDone done = std::move(seekDone_);
    seekDone_ = nullptr;
    if (playing_) startClock();
    done(true);
}

void MediaPlayer::fail(const QString& error) {
    status_ = Status::failed;
    if (!error.isEmpty() || error_.isEmpty()) error_ = error;
    if (playing_) {
        stopClock();
        playing_ = false;
    }
}

void MediaPlayer::play() {
    if (playing_ || !item_ || status_ == Status::failed) return;
    playing_ = true;
    // A seek under way starts the clock when its picture shows.
    if (!seekDone_) startClock();
}

void MediaPlayer::pause() {
    if (!playing_) return;
    if (!seekDone_) time_ = currentTime();
    playing_ = false;
    stopClock();
}

void MediaPlayer::startClock() {
    {
        const std::lock_guard lock(shared_->mutex);
        Shared& s = *shared_;
        s.running = true;
        s.base = time_;
        s.lastReading = time_;
        s.started = Steady::now();
        s.soundClock = item_ && !item_->audio().isEmpty();
        s.audioRun = true;
        s.audioFrom = time_;
        ++s.audioVersion;
    }
    shared_->audioWake.notify_all();
    shared_->readerWake.notify_all();
    reportTimer_.start();
    present();
}

void MediaPlayer::stopClock() {
    presentTimer_.stop();
    reportTimer_.stop();
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->audioRun = false;
        shared_->running = false;
    }
    shared_->audioWake.notify_all();
}

bool MediaPlayer::playsSound() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->soundClock && shared_->output == Shared::OutputState::available;
}

double MediaPlayer::clock() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->running ? shared_->clock() : time_;
}

double MediaPlayer::currentTime() const {
    if (!playing_ || seekDone_) return time_;
    const double duration = item_ ? item_->duration() : 0;
    return std::min(clock(), duration);
}

void MediaPlayer::present() {
    if (!playing_ || seekDone_) return;
    const double now = clock();
    std::optional<QImage> picture;  // the newest picture due
    std::optional<double> reached;  // the time of the last entry due
    int pictures = 0;
    std::optional<double> next;
    bool ended;
    {
        const std::lock_guard lock(shared_->mutex);
        std::deque<Shared::Queued>& queue = shared_->queue;
        while (!queue.empty() && queue.front().time <= now) {
            Shared::Queued& front = queue.front();
            reached = front.time;
            if (!front.same) {
                picture = std::move(front.image);
                ++pictures;
            }
            queue.pop_front();
        }
        // Repeats of the picture shown need no turn of their own.
        for (const Shared::Queued& queued : queue)
            if (!queued.same) {
                next = queued.time;
                break;
            }
        if (!next && !queue.empty()) next = queue.back().time;
        ended = shared_->ended && queue.empty();
        dropped_ += shared_->skipped;
        shared_->skipped = 0;
    }
    if (reached) {
        shared_->readerWake.notify_all();
        time_ = *reached;
    }
    if (picture) {
        dropped_ += pictures - 1;
        ++presented_;
        frame_ = std::move(*picture);
        emit frameChanged();
    }
    const double duration = item_->duration();
    if (ended && now >= duration) {
        finish();
        return;
    }
    const auto wait = [](double seconds) { return std::max(0, int(std::ceil(seconds * 1000))); };
    if (next)
        presentTimer_.start(wait(*next - now));
    else if (ended)
        presentTimer_.start(wait(duration - now));
    // Otherwise the reader's next frame calls present().
}

void MediaPlayer::finish() {
    stopClock();
    playing_ = false;
    time_ = item_ ? item_->duration() : 0;
    emit reachedEnd();
}

void MediaPlayer::setPreferredHeight(int pixels) {
    pixels = std::clamp(pixels, 0, kMaxHeight);
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->height == pixels) return;
        shared_->height = pixels;
    }
    shared_->readerWake.notify_all();
    // The reader starts again at the new height; show the current picture at it.
    if (item_ && !seekDone_ && status_ != Status::failed) requestSeek(currentTime(), 0, 0, false);
}

}  // namespace pelmar
