/*
 * Runs the preview on two players that trade places, so that a rebuilt item is already positioned
 * before anyone sees it. A new item goes into the idle player and takes over only after an exact
 * seek there has finished. Scrub seeks go to the active player and share one pending slot, two
 * flags and a ticket that marks replies of replaced seeks as stale. The surface follows the active
 * player, while the wanted height travels from the view to both.
 */
#include "video-editor/core/PlaybackEngine.h"

#include <cmath>

namespace pelmar {

namespace {

// Seek times go to the players on a grid of 1/600 s.
double onSeekGrid(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    // For example 1.2345 s is 740.7 steps, which rounds to 741 and gives 1.235 s.
    return std::round(seconds * 600) / 600;
}

}  // namespace

void PlayerSurface::setPlayer(Player* player) {
    if (player_ == player) return;
    disconnect(watch_);
    player_ = player;
    if (player) watch_ = connect(player, &Player::frameChanged, this, &PlayerSurface::changed);
    emit changed();
}

QImage PlayerSurface::frame() const { return player_ ? player_->frame() : QImage(); }

void PlayerSurface::setPixelHeight(int pixels) {
    if (pixels == pixelHeight_) return;
    pixelHeight_ = pixels;
    emit pixelHeightChanged(pixels);
}

QString PlaybackEngine::unplayableText() { return QStringLiteral("The preview could not be prepared."); }

PlaybackEngine::PlaybackEngine(PlayerFactory makePlayer) : active_(makePlayer()), idle_(makePlayer()) {
    surface_.setPlayer(active_.get());
    for (Player* player : {active_.get(), idle_.get()}) {
        // The lambda keeps the player it belongs to, so tick() can still tell the two apart after
        // any number of swaps.
        timeObservers_.append(
            connect(player, &Player::timeReported, this, [this, player](double time) { tick(player, time); }));
    }
    // The surface asks for frames no taller than it paints them.
    connect(&surface_, &PlayerSurface::pixelHeightChanged, this, [this](int pixels) {
        if (active_) active_->setPreferredHeight(pixels);
        if (idle_) idle_->setPreferredHeight(pixels);
    });
}

PlaybackEngine::~PlaybackEngine() {
    // The players are members and outlive this body, so their signals are cut before they are
    // destroyed.
    for (const QMetaObject::Connection& connection : timeObservers_) disconnect(connection);
    disconnect(endObserver_);
}

void PlaybackEngine::tick(Player* player, double time) {
    // While a seek is in flight position_ holds the time asked for, which the exact follow-up
    // reads; a report let through here would overwrite it.
    if (player != active_.get() || !wantsToPlay_ || seekInFlight_ || !std::isfinite(time)) return;
    position_ = time;
    onTime(time);
}

void PlaybackEngine::watchEnd(Player* player, const std::shared_ptr<PlayerItem>& item) {
    disconnect(endObserver_);
    std::weak_ptr<PlayerItem> watched = item;
    endObserver_ = connect(player, &Player::reachedEnd, this, [this, player, watched] {
        // Only the installed item's end counts.
        if (player->currentItem() && player->currentItem() == watched.lock()) onEnd();
    });
}

void PlaybackEngine::install(std::shared_ptr<PlayerItem> item, const std::function<double()>& time,
                             std::function<bool()> cancelled, std::function<void(InstallOutcome)> done) {
    Player* target = idle_.get();
    target->replaceCurrentItem(item);
    const double t = onSeekGrid(time());
    QPointer<PlaybackEngine> self(this);
    target->seek(t, 0, 0, [self, target, item, t, cancelled = std::move(cancelled),
                           done = std::move(done)](bool finished) {
        if (!self) return;
        // Whatever happens, the idle player keeps no item of a failed install.
        const auto clearIdle = [&] {
            // A newer install may have put its own item into the same player, and that one must
            // stay.
            if (target->currentItem() == item) target->replaceCurrentItem(nullptr);
        };
        if (cancelled()) {
            clearIdle();
            done({InstallOutcome::Kind::cancelled, {}});
            return;
        }
        if (target->status() == Player::Status::failed) {
            const QString error = target->errorText();
            clearIdle();
            done({InstallOutcome::Kind::failed, error.isEmpty() ? unplayableText() : error});
            return;
        }
        // After another swap the target is the shown player, and exchanging the two would bring
        // the wrong one forward.
        if (!finished || self->idle_.get() != target) {
            clearIdle();
            done({InstallOutcome::Kind::failed, unplayableText()});
            return;
        }
        // The surface changes over before the old player is emptied, so its going blank is not
        // painted. A seek still in flight there ends unfinished when its item goes, and its reply
        // clears the flags.
        std::swap(self->active_, self->idle_);
        self->surface_.setPlayer(self->active_.get());
        self->position_ = t;
        self->pendingSeek_.reset();
        self->lastSeekWasCoarse_ = false;
        if (self->wantsToPlay_) self->active_->play();
        self->idle_->pause();
        self->idle_->replaceCurrentItem(nullptr);
        self->watchEnd(self->active_.get(), item);
        done({InstallOutcome::Kind::installed, {}});
    });
}

void PlaybackEngine::play() {
    wantsToPlay_ = true;
    active_->play();
}

void PlaybackEngine::pause() {
    wantsToPlay_ = false;
    active_->pause();
}

void PlaybackEngine::seek(double time, bool exact) {
    position_ = time;
    pendingSeek_ = SeekRequest{time, exact};
    // A newer request ends the exact follow-up of an older one at once: the
    // player reads on from what it decoded towards the older time.
    if (!seekInFlight_ || followUpInFlight_) chase();
}

void PlaybackEngine::chase() {
    double time = 0;
    double before = 0;
    double after = 0;
    followUpInFlight_ = false;
    if (pendingSeek_) {
        time = pendingSeek_->time;
        before = pendingSeek_->exact ? 0 : coarseBefore;
        after = pendingSeek_->exact ? 0 : coarseTolerance;
        lastSeekWasCoarse_ = !pendingSeek_->exact;
        pendingSeek_.reset();
    } else if (lastSeekWasCoarse_) {
        time = position_;
        lastSeekWasCoarse_ = false;
        followUpInFlight_ = true;
    } else {
        return;
    }
    seekInFlight_ = true;
    const std::uint64_t ticket = ++seekTicket_;
    QPointer<PlaybackEngine> self(this);
    active_->seek(onSeekGrid(time), before, after, [self, ticket](bool) {
        // A seek that a newer one replaced has nothing left to do.
        if (!self || ticket != self->seekTicket_) return;
        self->seekInFlight_ = false;
        self->followUpInFlight_ = false;
        self->chase();
    });
}

void PlaybackEngine::shutdown() {
    for (const QMetaObject::Connection& connection : timeObservers_) disconnect(connection);
    timeObservers_.clear();
    disconnect(endObserver_);
    // With the observers cut and the surface detached first, emptying the players below causes
    // neither reports nor repaints.
    surface_.setPlayer(nullptr);
    for (Player* player : {active_.get(), idle_.get()}) {
        player->pause();
        player->replaceCurrentItem(nullptr);
    }
}

}  // namespace pelmar
