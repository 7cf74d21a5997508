/*
 * Moves Qt animation time by hand in fixed steps, and runs pool work and posted events around the
 * steps.
 */
#include "design/core/SteppedTime.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace pelmar {

SteppedTime::SteppedTime(Clock::TimePoint start) : clock_(*this, start) {}

void SteppedTime::advance() {
    // The time moves first, because the animations read elapsed() when they are advanced.
    elapsed_ += stepMs;
    advanceAnimation();
}

void SteppedTime::runPending() {
    // Pool work may post its results as events, so it ends before events are delivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void SteppedTime::run(int ms, const std::function<void()>& each) {
    runPending();
    // Rounds up to whole steps: 20 ms takes two, 32 ms in all.
    for (int passed = 0; passed < ms; passed += stepMs) {
        advance();
        if (each) each();
        runPending();
    }
}

void SteppedTime::settle() {
    int quiet = 0;
    for (int step = 0; step < 2000 && quiet < 2; ++step) {  // 2000 steps: 32 s of animation
        runPending();
        if (isRunning()) {
            advance();
            quiet = 0;
        } else {
            ++quiet;  // animations start from a queued call: look twice
        }
    }
}

}  // namespace pelmar
