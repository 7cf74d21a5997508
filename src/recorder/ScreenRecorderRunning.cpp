#include "recorder/ScreenRecorder.h"

// The running take: pause, the 60 Hz tracking of the pointer, clicks and
// keys, the watched window, the free space and the journal.

#include "platform/Permissions.h"
#include "recorder/ScreenRecorderTake.h"
#include "recorder/core/TakeJournal.h"
#include "recorder/core/TrackSettings.h"

#include <QPointer>
#include <cstdlib>

namespace pelmar {

namespace {

// Ticks of the 60 Hz tracking timer between the periodic looks.
constexpr int kElapsedTicks = 6;  // 0.1 s
constexpr int kWindowTicks = 15;  // 0.25 s
constexpr int kDiskTicks = 120;   // 2 s: free space and the journal
constexpr int kTickMilliseconds = 16;

}  // namespace

// ---- Pause

void SCScreenRecorder::pause() {
    if (!take_ || isPaused_ || finalize_ || starting_) return;
    take_->timeline->pause(hostNow());
    isPaused_ = true;
}

void SCScreenRecorder::resume() {
    if (!take_ || !isPaused_ || finalize_) return;
    take_->timeline->resume(hostNow());
    isPaused_ = false;
}

// ---- Tracking

void SCScreenRecorder::installTracking() {
    Take& take = *take_;
    take.timer = std::make_unique<QTimer>();
    take.timer->setTimerType(Qt::PreciseTimer);
    take.timer->setInterval(kTickMilliseconds);
    QPointer<SCScreenRecorder> self(this);
    connect(take.timer.get(), &QTimer::timeout, this, [this] { tick(); });
    take.timer->start();
    if (services_.watchPresses) {
        // Key presses only where the program may watch the keyboard.
        const bool keys = Permissions::shared().granted(Permissions::Kind::accessibility);
        take.presses = services_.watchPresses(keys, [self](bool key, std::optional<QPoint> at) {
            if (self) self->record(!key, key, at);
        });
    }
}

void SCScreenRecorder::removeTracking(Take& take) {
    take.timer.reset();
    take.presses.reset();
}

void SCScreenRecorder::tick() {
    if (!take_) return;
    Take& take = *take_;
    const int ticks = ++take.ticks;
    const auto due = [&](int every) { return ticks % every == 0; };
    // The pointer is asked every tick: neither a move a program makes nor
    // one of another device tells us of itself. record() skips a still one.
    if (!isPaused_) record(false, false);
    if (due(kElapsedTicks) && onElapsed) onElapsed(elapsed());
    if (!take_ || take_.get() != &take) return;  // the callback may have ended the take
    if (due(kWindowTicks) && take.watchedWindow) checkWindow();
    if (!take_ || take_.get() != &take) return;
    if (due(kDiskTicks)) {
        if (auto space = requireFreeSpace(take.folder, runningSpace, RecorderError::Kind::diskFull); !space)
            return fail(space.error(), true);
        writeJournal();
    }
}

void SCScreenRecorder::record(bool isClick, bool isKeyPress, std::optional<QPoint> at) {
    if (!take_ || isPaused_ || finalize_ || !take_->capture) return;
    Take& take = *take_;
    const QRect area = take.capture->area;
    if (area.width() <= 0 || area.height() <= 0) return;
    const QPointF position = TrackSettings::normalised(QPointF(at ? *at : services_.pointer()), area);
    if (!isClick && !isKeyPress && take.lastPosition && *take.lastPosition == position) return;
    take.lastPosition = position;
    const double time = seconds(take.timeline->outputTime(hostNow()));
    take.cursor.append(CursorSample{time, position, isClick, isKeyPress});
}

void SCScreenRecorder::checkWindow() {
    const auto [id, frame] = *take_->watchedWindow;
    const std::optional<QRect> now = services_.windowFrame(id);
    if (!now) return fail(RecorderError::of(RecorderError::Kind::windowClosed), true);
    if (std::abs(now->x() - frame.x()) > 1 || std::abs(now->y() - frame.y()) > 1 ||
        std::abs(now->width() - frame.width()) > 1 || std::abs(now->height() - frame.height()) > 1)
        fail(RecorderError::of(RecorderError::Kind::windowMoved), true);
}

// The take's record so far, for the next start should this process end
// without finishing it. Encoded and written on the work queue.
void SCScreenRecorder::writeJournal() {
    if (!take_) return;
    const RecordingSession session = take_->session(elapsed());
    const RecordingOptions options = take_->options;
    const fs::path folder = take_->folder;
    queue_.add([session, options, folder] {
        if (auto journal = TakeJournal::encode(options, session)) (void)TakeJournal::write(folder, *journal);
    });
}

}  // namespace pelmar
