#pragma once

#include <chrono>

namespace pelmar {

// The time source of the program. Code that names files after the time or
// waits for a delay reads it here, so tests can set the time instead of waiting.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The process clock: the system clock unless a test installed another.
    static const Clock& current();
    // Installs `clock` as the process clock; nullptr restores the system clock.
    // The caller keeps ownership and must outlive its installation.
    static void install(const Clock* clock);
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(TimePoint start = TimePoint{}) : now_(start) {}
    TimePoint now() const override { return now_; }
    void set(TimePoint t) { now_ = t; }
    void advance(std::chrono::system_clock::duration d) { now_ += d; }

private:
    TimePoint now_;
};

}  // namespace pelmar
