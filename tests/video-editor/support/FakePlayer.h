#pragma once

#include "video-editor/core/Player.h"

#include <deque>

namespace pelmar {

// A player for tests: it records what it is asked and does the rest only
// when the test says so (a seek finishes, a tick arrives, the item ends).
// Like the real one it ends a waiting seek unfinished, on a later turn of
// the event loop, when a newer seek or item comes.
class FakePlayer final : public Player {
    Q_OBJECT
public:
    struct SeekRequest {
        double time = 0;
        double toleranceBefore = 0;
        double toleranceAfter = 0;
        bool operator==(const SeekRequest&) const = default;
    };

    FakePlayer() = default;

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    void seek(double time, double toleranceBefore, double toleranceAfter, SeekDone done) override;
    void play() override { playing_ = true; }
    void pause() override { playing_ = false; }
    bool isPlaying() const override { return playing_; }
    double currentTime() const override { return time_; }
    Status status() const override { return status_; }
    QString errorText() const override { return error_; }
    QImage frame() const override { return frame_; }
    void setPreferredHeight(int pixels) override { preferredHeight_ = pixels; }

    // Every seek asked, in order.
    const std::vector<SeekRequest>& seeks() const { return seeks_; }
    // Whether a seek waits for finishSeek().
    bool seekWaiting() const { return waiting_.has_value(); }
    // Ends the waiting seek: finished moves the time to its target.
    void finishSeek(bool finished = true);
    // The item fails with `error` (empty: without a sentence).
    void fail(const QString& error);
    // A time report, as while playing.
    void tick(double time);
    // The item played to its end: the player pauses and says so.
    void end();
    void setFrame(const QImage& frame);
    int preferredHeight() const { return preferredHeight_; }

private:
    struct Waiting {
        SeekRequest request;
        SeekDone done;
    };
    // Ends the waiting seek unfinished on a later turn of the event loop.
    void interrupt();

    std::shared_ptr<PlayerItem> item_;
    std::vector<SeekRequest> seeks_;
    std::optional<Waiting> waiting_;
    bool playing_ = false;
    double time_ = 0;
    Status status_ = Status::unknown;
    QString error_;
    QImage frame_;
    int preferredHeight_ = 0;
};

}  // namespace pelmar
