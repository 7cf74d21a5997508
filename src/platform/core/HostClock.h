#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pelmar {

// The clock recordings are timed on: monotonic, in nanoseconds since an
// arbitrary start (boot), never set back. Every track of a take stamps its
// samples on it, so they line up; the wall clock (Clock) still names files.
class HostClock {
public:
    using Time = std::chrono::nanoseconds;
    virtual ~HostClock() = default;
    virtual Time now() const = 0;

    // CLOCK_MONOTONIC unless a test installed another.
    static const HostClock& current();
    // nullptr restores the monotonic clock. The caller keeps ownership.
    static void install(const HostClock* clock);
};

class MonotonicClock final : public HostClock {
public:
    Time now() const override;
};

class FakeHostClock final : public HostClock {
public:
    explicit FakeHostClock(Time start = Time{}) : now_(start.count()) {}
    Time now() const override { return Time(now_.load()); }
    void set(Time t) { now_ = t.count(); }
    void advance(Time d) { now_ += d.count(); }

private:
    std::atomic<std::int64_t> now_;  // read by capture threads
};

}  // namespace pelmar
