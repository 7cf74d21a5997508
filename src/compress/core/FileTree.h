#pragma once

#include "platform/core/Clock.h"

#include <filesystem>
#include <functional>
#include <string>

// Deleting inside the engine's own folders without ever following a link:
// a link is removed itself, its target is left alone.
namespace pelmar::FileTree {

struct Entry {
    std::string name;
    Clock::TimePoint modified;  // of the entry itself, not of a link's target
};

// Deletes, with everything inside, each direct entry of `folder` for which
// `doomed` answers true. Errors are ignored and never stop the walk.
void removeEntries(const std::filesystem::path& folder, const std::function<bool(const Entry&)>& doomed);

}  // namespace pelmar::FileTree
