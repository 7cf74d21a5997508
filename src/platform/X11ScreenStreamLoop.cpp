// The reading thread: it reads a picture when the server reported a change,
// on a grid of turns one period apart (its clock), and sleeps in between.
#include "platform/core/HostClock.h"

#include "platform/X11ScreenStream.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

#include <poll.h>

namespace pelmar::x11stream {

void X11ScreenStream::run() {
    ThreadDisplay trap(dpy_);
    const HostClock& clock = HostClock::current();
    std::int64_t tick = monotonic();  // the pacing grid while pictures change
    bool dirty = true;                // the first picture is always read
    bool windowGone = false;
    std::int64_t lastSentAt = 0;  // monotonic, for the repeat's deadline
    bool sentAny = false;
    const bool checksOutput = randr_ && !source_.output.isEmpty();
    std::int64_t outputCheckAt = tick + kOutputCheck.count();
    while (!stopping_) {
        if (auto error = readEvents(dirty, windowGone)) return stopped(*error);
        if (checksOutput && monotonic() >= outputCheckAt) {
            outputCheckAt = monotonic() + kOutputCheck.count();
            if (!outputPresent())
                return stopped(
                    {ScreenStreamError::Kind::outputGone, 0, QStringLiteral("The recorded display was disconnected.")});
        }
        const Nanoseconds now = clock.now();
        bool grabbed = false;
        if (!windowGone && dirty) {
            const int index = pool_->take();
            if (index < 0) {
                ++skipped_;  // every buffer is with the encoder; try again next tick
            } else {
                if (damage_) XDamageSubtract(dpy_, damage_, 0, 0);
                const Nanoseconds at = clock.now();
                if (auto error = grab(index)) {
                    pool_->give(index);
                    return stopped(*error);
                }
                dirty = false;
                grabbed = true;
                sentAny = true;
                lastSentAt = monotonic();
                send(index, at);
            }
        } else if (sentAny && monotonic() - lastSentAt >= kStillRepeat.count()) {
            lastSentAt = monotonic();
            ScreenFrame again;
            again.time = now;
            again.size = area_.size();
            onFrame_(std::move(again));
        }
        if (!damage_) dirty = true;  // nothing tells changes: read every tick
        tick = nextTick(tick, grabbed || dirty);
        if (grabbed || dirty || windowGone) {
            sleepUntil(tick, false);
            continue;
        }
        // Still: sleep until the server reports a change, the repeat or
        // the output check is due. A change reported within the period of
        // the tick that found the screen still is that tick's picture,
        // read late (on a busy machine the tick often comes straight
        // after the picture before, before the next change): the grid
        // stays and no tick has two pictures. A later one starts a new grid.
        std::int64_t until = checksOutput ? outputCheckAt : std::numeric_limits<std::int64_t>::max();
        if (sentAny) until = std::min(until, lastSentAt + kStillRepeat.count());
        if (!sleepUntil(std::max(until, tick), true)) continue;
        const std::int64_t current = monotonic();
        tick = current < tick ? tick - period_.count() : current;
    }
}

void X11ScreenStream::stopped(const ScreenStreamError& error) {
    if (onStopped_) onStopped_(error);
}

std::int64_t X11ScreenStream::monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The tick after `tick`, one period on.
std::int64_t X11ScreenStream::nextTick(std::int64_t tick, bool changing) {
    const std::int64_t period = period_.count();
    std::int64_t at = tick + period;
    const std::int64_t current = monotonic();
    if (at < current - period) {
        // Fell behind (a busy machine): do not race to catch up. While
        // the screen changes, the ticks missed are pictures skipped. The
        // next is the last tick gone by, on the same grid: starting a
        // new one now would lose part of a period each time, pictures
        // neither read nor counted.
        const std::int64_t missed = (current - at) / period;
        if (changing) skipped_ += missed;
        at += missed * period;
    }
    return at;
}

// Sleeps until the monotonic time `at`, or until stop() and, with
// `events`, until the server sends something. True when woken early.
bool X11ScreenStream::sleepUntil(std::int64_t at, bool events) {
    const int fd = ConnectionNumber(dpy_);
    // Events read meanwhile, during a round trip, wait in the library's
    // queue: the connection will not tell of them again.
    if (events && XEventsQueued(dpy_, QueuedAfterFlush) > 0) return true;
    for (;;) {
        if (stopping_) return true;
        const std::int64_t left = at - monotonic();
        if (left <= 0) return false;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        const timespec timeout{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
        const int ready = ppoll(fds, events ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) return true;
        if (ready > 0) return true;
    }
}

}  // namespace pelmar::x11stream
