/*
 * An atomic pointer holds the installed clock, null meaning kSystem; release and acquire let a
 * reading thread see that clock's earlier writes.
 */
#include "platform/core/Clock.h"

#include <atomic>

namespace pelmar {

namespace {
const SystemClock kSystem;
std::atomic<const Clock*> installedClock{nullptr};
}  // namespace

const Clock& Clock::current() {
    const Clock* c = installedClock.load(std::memory_order_acquire);
    return c ? *c : kSystem;
}

void Clock::install(const Clock* clock) { installedClock.store(clock, std::memory_order_release); }

}  // namespace pelmar
