#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pelmar::Capture {

// Room for decoded pictures, shared by work on several threads: a decode
// made under a DecodeShare waits until its picture fits beside those the
// other threads hold, rather than failing. A thread holds the room of the
// one picture it works on, from its decode to its next decode or the end of
// its share, and never waits while it holds any; waiting threads take their
// turns in order.
class DecodeBudget {
public:
    explicit DecodeBudget(qint64 bytes) : capacity_(bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    qint64 capacity() const;
    // For tests: a smaller budget, set while nothing is held.
    void setCapacity(qint64 bytes);
    qint64 held() const;
    qint64 peak() const;  // the most held at once so far
    int waiting() const;  // threads waiting for room

private:
    friend class DecodeShare;
    // Waits for `bytes` (at most the capacity) and holds them; what it took.
    qint64 take(qint64 bytes);
    void give(qint64 bytes);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    qint64 capacity_;
    qint64 held_ = 0;
    qint64 peak_ = 0;
    std::uint64_t nextTicket_ = 0;  // turns of the waiting threads
    std::uint64_t serving_ = 0;
};

// While alive, the pictures decoded on this thread take their room from
// `budget`. A share made on a thread that has one already changes nothing.
class DecodeShare {
public:
    explicit DecodeShare(DecodeBudget& budget);
    ~DecodeShare();
    DecodeShare(const DecodeShare&) = delete;
    DecodeShare& operator=(const DecodeShare&) = delete;

    // Called by a decoder before it allocates about `bytes` for a picture:
    // gives back the room of the thread's previous picture and waits for
    // this one's. Does nothing on a thread without a share.
    static void reserve(std::int64_t bytes);

private:
    DecodeBudget& budget_;
    qint64 held_ = 0;
    bool active_;
};

}  // namespace pelmar::Capture
