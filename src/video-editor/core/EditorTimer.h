#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pelmar {

// A one-shot timer on the main thread: the editor's debounces run through
// it, so tests can move time on by hand instead of waiting.
class EditorTimer {
public:
    using Factory = std::function<std::unique_ptr<EditorTimer>()>;

    virtual ~EditorTimer() = default;
    // Calls `fire` once after `delay`; a pending call is dropped first.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Drops a pending call.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // Timers on the Qt event loop.
    static Factory qtTimers();
};

class QtEditorTimer final : public EditorTimer {
public:
    QtEditorTimer();
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void stop() override;
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

// Timers that fire only when a test moves the time on. Every timer made by
// factory() shares this clock; the clock must outlive them.
class ManualTimers {
public:
    ManualTimers();
    ~ManualTimers();
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    EditorTimer::Factory factory();
    // Moves the time on by `step`, firing each timer that falls due on the
    // way in the order of their deadlines, at its deadline.
    void advance(std::chrono::milliseconds step);
    std::chrono::milliseconds now() const { return now_; }
    // How many timers are waiting.
    int pending() const;

private:
    class Timer;
    std::chrono::milliseconds now_{0};
    std::shared_ptr<std::vector<Timer*>> timers_;
};

}  // namespace pelmar
