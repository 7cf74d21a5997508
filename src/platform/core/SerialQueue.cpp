/*
 * Passes tasks through a deque under one mutex to a worker that sleeps on a condition variable
 * while there are none.
 */
#include "platform/core/SerialQueue.h"

#include <future>
#include <pthread.h>

namespace pelmar {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] {
        // The kernel keeps 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
        loop();
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::add(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::run(const std::function<void()>& task) {
    std::promise<void> done;
    // Capturing by reference works because this frame stays until the wait below ends.
    add([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
            // Emptiness decides, not ending_ alone, so tasks queued before the destructor still
            // run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run with the mutex released, so a task can add others.
        task();
    }
}

}  // namespace pelmar
