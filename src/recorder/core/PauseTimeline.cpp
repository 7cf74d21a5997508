/*
 * Maps capture times to output times by subtracting the origin and the pauses so far; retime()
 * decides whether a sample is kept and leaves the arithmetic to outputTime().
 */
#include "recorder/core/PauseTimeline.h"

#include <algorithm>

namespace pelmar {

void PauseTimeline::pause(MediaTime t) {
    if (isPaused()) return;
    pauses.push_back({t, std::nullopt});
}

void PauseTimeline::resume(MediaTime t) {
    if (!isPaused()) return;
    // A resume time before the pause's start gives a pause of length zero, so no negative length
    // reaches the sum in outputTime().
    pauses.back().end = std::max(t, pauses.back().start);
}

std::optional<MediaTime> PauseTimeline::retime(MediaTime t) const {
    if (t < origin) return std::nullopt;
    for (const Pause& p : pauses) {
        if (p.start > t) continue;
        if (!p.end || t < *p.end) return std::nullopt;
    }
    return outputTime(t);
}

MediaTime PauseTimeline::outputTime(MediaTime t) const {
    MediaTime paused{};
    for (const Pause& p : pauses) {
        if (p.start >= t) continue;
        const MediaTime end = p.end ? std::min(t, *p.end) : t;
        // With origin 10 and a pause from 14 to 17, time 20 gives 20 - 10 - 3 = 7; time 15, inside
        // the pause, gives 15 - 10 - 1 = 4, the value at its start.
        paused += end - p.start;
    }
    return std::max(MediaTime{}, t - origin - paused);
}

}  // namespace pelmar
