#pragma once

#include "platform/core/Clock.h"

#include <QAnimationDriver>
#include <functional>

namespace pelmar {

// Animation time that moves only when told, and a clock that moves with it:
// pictures of the program show where every animation stands after a given
// time without waiting for it, and two runs give the same pictures. Install
// it as the animation driver (install()) and, for views that read the time
// themselves, its clock as the process clock (Clock::install). Main thread.
class SteppedTime final : public QAnimationDriver {
public:
    static constexpr int stepMs = 16;

    // `start` is the clock's time before the first step.
    explicit SteppedTime(Clock::TimePoint start = Clock::TimePoint{});

    // One step.
    void advance() override;
    qint64 elapsed() const override { return elapsed_; }
    // The start time plus the steps taken.
    const Clock& clock() const { return clock_; }

    // Steps through `ms` of animation time; between steps posted events and
    // queued calls run, and `each` after every step.
    void run(int ms, const std::function<void()>& each = {});
    // Steps until posted events, background work and animations are all
    // done: views laid out, painted and at rest.
    void settle();

private:
    static void runPending();

    class StepClock final : public Clock {
    public:
        StepClock(const SteppedTime& time, TimePoint start) : time_(time), start_(start) {}
        TimePoint now() const override { return start_ + std::chrono::milliseconds(time_.elapsed_); }

    private:
        const SteppedTime& time_;
        TimePoint start_;
    };

    qint64 elapsed_ = 0;
    StepClock clock_;
};

}  // namespace pelmar
