#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace pelmar {

// Work run side by side, each task on a thread of its own, and waited for:
// `wait()` and the destructor join every thread started (so destruction
// blocks until the work is done). A task whose thread cannot start (the
// process is out of threads or memory) runs inline, in `run`, instead.
class SideThreads {
public:
    using Start = std::function<std::jthread(std::function<void()>)>;

    SideThreads();
    // `start` makes the thread; it may throw, as std::jthread's constructor does.
    explicit SideThreads(Start start);
    ~SideThreads();
    SideThreads(const SideThreads&) = delete;
    SideThreads& operator=(const SideThreads&) = delete;

    void run(std::function<void()> task);
    // Joins every thread started so far. Not from one of the tasks.
    void wait();

private:
    Start start_;
    std::vector<std::jthread> threads_;
};

}  // namespace pelmar
