/*
 * Limits the bytes of decoded pictures held across threads, queuing requests by ticket. A thread's
 * outermost DecodeShare registers itself in a thread-local pointer, through which the static
 * reserve() finds it. Destroying that share returns what it still holds.
 */
#include "shell/core/DecodeBudget.h"

#include <algorithm>
#include <utility>

namespace pelmar::Capture {

namespace {

thread_local DecodeShare* tDecodeShare = nullptr;

}  // namespace

qint64 DecodeBudget::capacity() const {
    const std::lock_guard lock(mutex_);
    return capacity_;
}

void DecodeBudget::setCapacity(qint64 bytes) {
    const std::lock_guard lock(mutex_);
    capacity_ = bytes;
    peak_ = held_;
}

qint64 DecodeBudget::held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

qint64 DecodeBudget::peak() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

int DecodeBudget::waiting() const {
    const std::lock_guard lock(mutex_);
    return int(nextTicket_ - serving_);
}

qint64 DecodeBudget::take(qint64 bytes) {
    std::unique_lock lock(mutex_);
    // Tickets are served strictly in order, so smaller requests cannot overtake a large one. With
    // capacity 100, a request for 150 counts as 100 and waits until held_ is 0.
    const std::uint64_t ticket = nextTicket_++;
    // More than the whole budget waits until nothing else is held.
    changed_.wait(lock, [&] { return serving_ == ticket && held_ + std::min(bytes, capacity_) <= capacity_; });
    const qint64 taken = std::min(bytes, capacity_);
    held_ += taken;
    peak_ = std::max(peak_, held_);
    ++serving_;
    lock.unlock();
    changed_.notify_all();  // the next in turn may fit as well
    return taken;
}

void DecodeBudget::give(qint64 bytes) {
    if (bytes <= 0) return;
    {
        const std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    changed_.notify_all();
}

DecodeShare::DecodeShare(DecodeBudget& budget) : budget_(budget), active_(tDecodeShare == nullptr) {
    if (active_) tDecodeShare = this;
}

DecodeShare::~DecodeShare() {
    // A nested share took no room and must leave the outer share's pointer in place.
    if (!active_) return;
    budget_.give(held_);
    tDecodeShare = nullptr;
}

void DecodeShare::reserve(std::int64_t bytes) {
    DecodeShare* share = tDecodeShare;
    if (!share) return;
    // Room goes back before the wait in take(); two threads waiting while holding room could block
    // each other forever.
    share->budget_.give(std::exchange(share->held_, 0));
    if (bytes > 0) share->held_ = share->budget_.take(bytes);
}

}  // namespace pelmar::Capture
