/*
 * Runs one-shot calls, either from a QTimer or from a clock that is moved by hand. Both kinds of
 * timer keep the pending call in fire_ and take it out before running it, so a call may start its
 * own timer again. Manual timers enter themselves in a list shared with their ManualTimers, which
 * advance() searches for the next one due.
 */
#include "video-editor/core/EditorTimer.h"

#include <algorithm>

namespace pelmar {

EditorTimer::Factory EditorTimer::qtTimers() {
    return [] { return std::make_unique<QtEditorTimer>(); };
}

QtEditorTimer::QtEditorTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // The call may start this timer again or destroy its owner.
        auto fire = std::move(fire_);
        // A moved-from std::function has an unspecified value, so it is cleared here, before the
        // call can store a new one.
        fire_ = nullptr;
        if (fire) fire();
    });
}

void QtEditorTimer::start(std::chrono::milliseconds delay, std::function<void()> fire) {
    fire_ = std::move(fire);
    timer_.start(delay);
}

void QtEditorTimer::stop() {
    timer_.stop();
    fire_ = nullptr;
}

class ManualTimers::Timer final : public EditorTimer {
public:
    Timer(const ManualTimers& clock, std::shared_ptr<std::vector<Timer*>> all) : clock_(clock), all_(std::move(all)) {
        all_->push_back(this);
    }
    // Leaving the list keeps advance() from reaching a destroyed timer.
    ~Timer() override { std::erase(*all_, this); }

    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        fire_ = std::move(fire);
        deadline_ = clock_.now() + delay;
        active_ = true;
    }
    void stop() override {
        active_ = false;
        fire_ = nullptr;
    }
    bool isActive() const override { return active_; }

    std::chrono::milliseconds deadline() const { return deadline_; }
    void fire() {
        active_ = false;
        auto fire = std::move(fire_);
        fire_ = nullptr;
        if (fire) fire();
    }

private:
    const ManualTimers& clock_;
    std::shared_ptr<std::vector<Timer*>> all_;
    std::function<void()> fire_;
    std::chrono::milliseconds deadline_{0};
    bool active_ = false;
};

ManualTimers::ManualTimers() : timers_(std::make_shared<std::vector<Timer*>>()) {}
ManualTimers::~ManualTimers() = default;

EditorTimer::Factory ManualTimers::factory() {
    return [this] { return std::make_unique<Timer>(*this, timers_); };
}

void ManualTimers::advance(std::chrono::milliseconds step) {
    const std::chrono::milliseconds end = now_ + step;
    for (;;) {
        // Searched afresh after each firing, since the call may start, stop, make or destroy
        // timers. A 30 ms timer that restarts itself fires at 30, 60 and 90 within a step of 100.
        // Equal deadlines fire in the order the timers were made.
        Timer* next = nullptr;
        for (Timer* timer : *timers_)
            if (timer->isActive() && timer->deadline() <= end && (!next || timer->deadline() < next->deadline()))
                next = timer;
        if (!next) break;
        // Set before the call, so a delay started inside it counts from this deadline; max keeps
        // the clock from running back.
        now_ = std::max(now_, next->deadline());
        next->fire();
    }
    now_ = end;
}

int ManualTimers::pending() const {
    return int(std::count_if(timers_->begin(), timers_->end(), [](const Timer* t) { return t->isActive(); }));
}

}  // namespace pelmar
