#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pelmar {

// One worker thread that runs its tasks one after the other, in the order
// they were added: what the design calls a serial queue. The destructor
// blocks the thread that destroys the queue until the worker has run every
// task still queued and has been joined.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void add(std::function<void()> task);
    // Runs `task` on the queue and waits for it (never from the queue itself).
    void run(const std::function<void()>& task);

    const std::string& name() const { return name_; }

private:
    void loop();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace pelmar
