/*
 * Keeps one mutex-guarded list of window ids for the whole process: adding an id twice stores it
 * once, removing an unknown one does nothing, and readers get a copy.
 */
#include "platform/CaptureExclusion.h"

#include <algorithm>
#include <mutex>

namespace pelmar::CaptureExclusion {

namespace {
std::mutex mutex;
std::vector<quintptr> registered;
}  // namespace

void add(quintptr window) {
    std::lock_guard lock(mutex);
    if (std::find(registered.begin(), registered.end(), window) == registered.end())
        registered.push_back(window);
}

void remove(quintptr window) {
    std::lock_guard lock(mutex);
    std::erase(registered, window);
}

std::vector<quintptr> windows() {
    std::lock_guard lock(mutex);
    return registered;
}

}  // namespace pelmar::CaptureExclusion
