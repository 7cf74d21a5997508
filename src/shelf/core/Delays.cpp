/*
 * Runs delayed calls through a replaceable scheduler: Qt timers by default, or a queue ordered by
 * due time and then by insertion, which moves only while advance() moves its clock.
 */
#include "shelf/core/Delays.h"

#include <QTimer>
#include <algorithm>

namespace pelmar {

namespace {

Delays*& installedDelays() {
    static Delays* delays = nullptr;
    return delays;
}

}  // namespace

Delays& Delays::shared() {
    if (Delays* delays = installedDelays()) return *delays;
    static TimerDelays timers;
    return timers;
}

void Delays::install(Delays* delays) { installedDelays() = delays; }

void TimerDelays::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> call) {
    QTimer::singleShot(delay, context, std::move(call));
}

void FakeDelays::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> call) {
    waiting_.push_back({clock_.now() + delay, order_++, context, context != nullptr, std::move(call)});
}

void FakeDelays::advance(std::chrono::milliseconds step) {
    const Clock::TimePoint end = clock_.now() + step;
    for (;;) {
        const auto next = std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == waiting_.end() || next->due > end) break;
        // Taken out of the queue before it runs: the call may add to waiting_, which would
        // invalidate next.
        Waiting due = std::move(*next);
        waiting_.erase(next);
        if (due.due > clock_.now()) clock_.set(due.due);
        // A context that was null from the start doesn't stop the call; one destroyed since then
        // does.
        if (due.hadContext && !due.context) continue;
        due.call();
    }
    clock_.set(end);
}

}  // namespace pelmar
