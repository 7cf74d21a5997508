#pragma once

#include "shelf/core/Delays.h"
#include "shelf/core/DropPasteboard.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmar::DropReceiver {

inline constexpr std::chrono::milliseconds promiseDeadline{20'000};

// The files that one drop's promises delivered so far, handed on once.
class Collected {
public:
    void add(const std::filesystem::path& file);
    // The files so far, the first time only; nothing on every later call.
    std::optional<std::vector<std::filesystem::path>> takeOnce();

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> urls_;
    bool delivered_ = false;
};

// Has `promises` write their files into a new folder "pelmar-<6 hex digits>"
// in `parent`, and calls `then` once on `context`'s thread: when every
// promised file has been reported, with or without an error, or at the
// deadline with what has arrived by then, whichever comes first. False, and
// `then` is never called, when there are no promises or the folder cannot
// be made.
bool receivePromises(const std::vector<std::shared_ptr<FilePromise>>& promises,
                     const std::filesystem::path& parent, QObject* context, Delays& delays,
                     std::function<void(std::vector<std::filesystem::path>)> then);

}  // namespace pelmar::DropReceiver
