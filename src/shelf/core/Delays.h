#pragma once

#include "platform/core/Clock.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <vector>

namespace pelmar {

// Delayed calls on the main thread: the drag's end notice, the promise
// deadline, the shelf's timed checks. Tests install FakeDelays and move its
// clock instead of waiting.
class Delays {
public:
    virtual ~Delays() = default;
    // Calls `call` on `context`'s thread after `delay`, unless `context` is
    // gone by then.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> call) = 0;

    static Delays& shared();
    // nullptr restores the Qt timers. Not owned.
    static void install(Delays* delays);
};

// Qt single-shot timers.
class TimerDelays final : public Delays {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> call) override;
};

// Calls that run when the test moves its clock past them, in time order.
class FakeDelays final : public Delays {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> call) override;
    // Moves the clock on by `step`, running each call that falls due (also
    // calls added by the calls that run).
    void advance(std::chrono::milliseconds step);
    // Calls waiting, those whose context is gone included.
    std::size_t pending() const { return waiting_.size(); }
    const FakeClock& clock() const { return clock_; }

private:
    struct Waiting {
        Clock::TimePoint due;
        quint64 order;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> call;
    };
    FakeClock clock_;
    quint64 order_ = 0;
    std::vector<Waiting> waiting_;
};

}  // namespace pelmar
