#pragma once

#include "video-editor/core/Player.h"

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace pelmar {

// The editor's real player. A reader thread decodes and composes the item's
// frames at the surface's height (at most 1080 lines) and keeps a few
// ahead (paused after a coarse seek, a scrub's step, it draws none ahead but
// decodes on towards the time asked for); an audio thread feeds the item's mixed sound to the
// desktop's sound output (module "audioout"), whose played time is the
// clock the frames are shown by. Frames that come too late for the clock
// are dropped and counted. A grid frame that repeats the picture before it
// is not shown anew: a 30 fps take shows 30 pictures a second.
// Without sound (an item without any, no sound server, no module) the
// steady clock runs instead, and the first time that happens for want of an
// output one line goes to standard error.
class MediaPlayer final : public Player {
    Q_OBJECT
public:
    MediaPlayer();
    ~MediaPlayer() override;

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    void seek(double time, double toleranceBefore, double toleranceAfter, SeekDone done) override;
    void play() override;
    void pause() override;
    bool isPlaying() const override { return playing_; }
    double currentTime() const override;
    Status status() const override { return status_; }
    QString errorText() const override { return error_; }
    QImage frame() const override { return frame_; }
    void setPreferredHeight(int pixels) override;

    // Pictures shown, and grid frames skipped for lateness, while playing, since the start.
    std::int64_t presentedFrames() const { return presented_; }
    std::int64_t droppedFrames() const { return dropped_; }
    // Whether the clock is the sound output's (false: the steady clock).
    bool playsSound() const;

    // New pictures the reader keeps composed ahead of the one shown.
    static constexpr int framesAhead = 2;

private:
    struct Shared;
    struct Decoded;
    using Steady = std::chrono::steady_clock;

    void ensureThreads();
    void readerLoop();
    void audioLoop();
    // Main thread.
    void seekFinished(std::uint64_t epoch, bool reported, const Decoded& decoded);
    void present();
    void startClock();
    void stopClock();
    double clock() const;
    void finish();
    void interruptSeek();
    void fail(const QString& error);
    // Asks the reader for the frame at `time` (reported: a caller's seek).
    std::uint64_t requestSeek(double time, double before, double after, bool reported);

    std::shared_ptr<Shared> shared_;
    std::thread reader_;
    std::thread audio_;
    std::shared_ptr<PlayerItem> item_;
    Status status_ = Status::unknown;
    QString error_;
    QImage frame_;
    double time_ = 0;  // of the picture shown, or the last seek's target
    bool playing_ = false;
    // A seek waiting for its picture, and its epoch.
    SeekDone seekDone_;
    std::uint64_t seekEpoch_ = 0;
    bool seekExact_ = false;
    double seekTarget_ = 0;

    QTimer presentTimer_;
    QTimer reportTimer_;
    std::int64_t presented_ = 0;
    std::int64_t dropped_ = 0;
};

}  // namespace pelmar
