#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmar {

// Times of a recording: host-clock times (HostClock) for what was captured,
// output times for where it lands in the recording, both in nanoseconds.
using MediaTime = std::chrono::nanoseconds;

inline double seconds(MediaTime t) { return std::chrono::duration<double>(t).count(); }

// The output timeline of one take: it starts at the take's origin and leaves
// out every pause, so all tracks share one gap-free timeline from 0.
struct PauseTimeline {
    struct Pause {
        MediaTime start{};
        std::optional<MediaTime> end;  // absent while the pause is open
        bool operator==(const Pause&) const = default;
    };

    MediaTime origin{};
    std::vector<Pause> pauses;  // in order; at most the last is open

    // Opens a pause at `t`, unless one is open already.
    void pause(MediaTime t);
    // Closes the open pause at the later of `t` and its start; else nothing.
    void resume(MediaTime t);
    bool isPaused() const { return !pauses.empty() && !pauses.back().end; }

    // The output time of a sample taken at `t`, or nothing when it must be
    // dropped: before the origin or inside a pause (a sample at a pause's
    // start is dropped, one at its end is kept).
    std::optional<MediaTime> retime(MediaTime t) const;
    // The output time at `t`, never negative; during a pause it stands still.
    MediaTime outputTime(MediaTime t) const;
};

// A take's timeline under its lock, shared by the track writers (on their
// capture threads) and the recorder (on the main thread). Lock order: a
// writer's own lock first, then this one; nothing is locked inside it.
class SharedTimeline {
public:
    explicit SharedTimeline(MediaTime origin) { timeline_.origin = origin; }

    // Moves the origin, before any sample was taken and any pause opened.
    void setOrigin(MediaTime origin) {
        std::lock_guard lock(mutex_);
        timeline_.origin = origin;
    }

    void pause(MediaTime t) {
        std::lock_guard lock(mutex_);
        timeline_.pause(t);
    }
    void resume(MediaTime t) {
        std::lock_guard lock(mutex_);
        timeline_.resume(t);
    }
    std::optional<MediaTime> retime(MediaTime t) const {
        std::lock_guard lock(mutex_);
        return timeline_.retime(t);
    }
    MediaTime outputTime(MediaTime t) const {
        std::lock_guard lock(mutex_);
        return timeline_.outputTime(t);
    }
    PauseTimeline snapshot() const {
        std::lock_guard lock(mutex_);
        return timeline_;
    }

private:
    mutable std::mutex mutex_;
    PauseTimeline timeline_;
};

}  // namespace pelmar
