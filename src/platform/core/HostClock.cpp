/*
 * Reads CLOCK_MONOTONIC as nanoseconds unless another clock is installed through an atomic
 * pointer, which does not own it.
 */
#include "platform/core/HostClock.h"

#include <atomic>
#include <ctime>

namespace pelmar {

namespace {
const MonotonicClock kMonotonic;
std::atomic<const HostClock*> installedHostClock{nullptr};
}  // namespace

HostClock::Time MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2'000'000'005.
    return Time(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

const HostClock& HostClock::current() {
    const HostClock* c = installedHostClock.load(std::memory_order_acquire);
    return c ? *c : kMonotonic;
}

void HostClock::install(const HostClock* clock) { installedHostClock.store(clock, std::memory_order_release); }

}  // namespace pelmar
