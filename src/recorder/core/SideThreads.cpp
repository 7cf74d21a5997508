/*
 * Starts each task on a thread through a replaceable start function, keeps the threads in a list,
 * and joins them on request or at destruction.
 */
#include "recorder/core/SideThreads.h"

#include <exception>

namespace pelmar {

SideThreads::SideThreads()
    : SideThreads([](std::function<void()> task) { return std::jthread(std::move(task)); }) {}

SideThreads::SideThreads(Start start) : start_(std::move(start)) {}

SideThreads::~SideThreads() { wait(); }

void SideThreads::run(std::function<void()> task) {
    std::jthread thread;
    try {
        // Room first, so that a started thread always has its place.
        threads_.reserve(threads_.size() + 1);
        // Passes a copy: when the start throws, `task` is still whole for the inline call below.
        thread = start_(task);
    } catch (const std::exception&) {
        task();
        return;
    }
    threads_.push_back(std::move(thread));
}

void SideThreads::wait() {
    for (std::jthread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace pelmar
