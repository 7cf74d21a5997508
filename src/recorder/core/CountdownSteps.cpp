/*
 * Counts down one tick() at a time and settles once: whichever of the last tick or a cancel comes
 * first fixes the result, and later calls change nothing.
 */
#include "recorder/core/CountdownSteps.h"

namespace pelmar {

bool CountdownSteps::tick() {
    if (result_) return false;
    // The tick at 1 completes instead of showing 0, so a countdown from 3 takes three ticks: 2, 1,
    // done.
    if (remaining_ <= 1) result_ = true;
    else --remaining_;
    return true;
}

bool CountdownSteps::cancel() {
    if (result_) return false;
    result_ = false;
    return true;
}

}  // namespace pelmar
