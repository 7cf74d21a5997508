// What the closed shelf shows beside the notch: the playing track, or the
// files just kept for a few seconds.
#include "shelf/ShelfView.h"

#include "shelf/CompactView.h"
#include "shelf/core/Delays.h"
#include "shelf/core/NowPlaying.h"

namespace pelmar {

using namespace std::chrono_literals;

namespace {

constexpr auto droppedShown = 4000ms;
constexpr auto idleInterval = 5000ms;

}  // namespace

void ShelfView::setIdle(const Idle& idle) {
    if (idle == state_.idle) return;
    state_.idle = idle;
    compact_->setIdle(idle);
    if (!state_.open) applyState(true);
}

void ShelfView::showDropped(int count) {
    if (count < 1) return;
    setIdle(Idle::dropped(count));
    droppedUntil_ = Clock::current().now() + droppedShown;
    const quint64 ticket = ++droppedTicket_;
    Delays::shared().after(droppedShown, this, [this, ticket] {
        if (ticket != droppedTicket_) return;  // a later notice restarted the time
        droppedUntil_.reset();
        refreshIdle();
    });
}

void ShelfView::refreshIdle() {
    const auto notice = [this] { return droppedUntil_ && *droppedUntil_ > Clock::current().now(); };
    if (notice()) return;
    QPointer<ShelfView> self(this);
    NowPlaying::current(this, [self, notice](std::optional<NowPlaying::Track> track) {
        if (!self || notice()) return;
        if (track && track->isPlaying) {
            self->setIdle(Idle::playing(track->title));
            self->compact_->load(*track);
        } else {
            self->setIdle(Idle::notch());
        }
    });
}

void ShelfView::startIdleWatch() {
    idleWatch_ = true;
    // A player that starts, stops or changes its track shows at once, not
    // at the next poll.
    disconnect(playersChanged_);
    playersChanged_ = connect(&NowPlaying::Players::shared(), &NowPlaying::Players::changed, this, [this] {
        if (idleWatch_) refreshIdle();
    });
    refreshIdle();
    scheduleIdle();
}

void ShelfView::scheduleIdle() {
    // Qt's timers go on firing while a menu is open.
    const quint64 ticket = ++idleTicket_;
    Delays::shared().after(idleInterval, this, [this, ticket] {
        if (ticket != idleTicket_ || !idleWatch_) return;
        refreshIdle();
        scheduleIdle();
    });
}

}  // namespace pelmar
