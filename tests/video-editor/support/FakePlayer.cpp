/*
 * Keeps at most one waiting seek and leaves its ending to the test. A newer seek or item answers
 * the waiting one with false through the event queue, while finishSeek() calls back at once,
 * inside the call.
 */
#include "video-editor/support/FakePlayer.h"

#include <QMetaObject>

namespace pelmar {

void FakePlayer::interrupt() {
    if (!waiting_) return;
    // The callback leaves the slot before the queued call runs, so seek() can store its new
    // request right away.
    SeekDone done = std::move(waiting_->done);
    waiting_.reset();
    QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
}

void FakePlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    interrupt();
    item_ = std::move(item);
    status_ = item_ ? Status::readyToPlay : Status::unknown;
    error_.clear();
    frame_ = QImage();
    emit frameChanged();
}

void FakePlayer::seek(double time, double toleranceBefore, double toleranceAfter, SeekDone done) {
    interrupt();
    const SeekRequest request{time, toleranceBefore, toleranceAfter};
    seeks_.push_back(request);
    waiting_ = Waiting{request, std::move(done)};
}

void FakePlayer::finishSeek(bool finished) {
    if (!waiting_) return;
    // Taken out first, so a callback that seeks again finds no waiting seek to interrupt.
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    if (finished) time_ = waiting.request.time;
    waiting.done(finished);
}

void FakePlayer::fail(const QString& error) {
    status_ = Status::failed;
    error_ = error;
}

void FakePlayer::tick(double time) {
    time_ = time;
    emit timeReported(time);
}

void FakePlayer::end() {
    playing_ = false;
    emit reachedEnd();
}

void FakePlayer::setFrame(const QImage& frame) {
    frame_ = frame;
    emit frameChanged();
}

}  // namespace pelmar
