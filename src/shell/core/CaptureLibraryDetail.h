#pragma once

// Internals of the capture library, exposed for its tests.

#include "platform/core/Clock.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelmar::Capture::detail {

// A library entry with the date that orders it in the listing.
struct RecentEntry {
    std::filesystem::path url;
    Clock::TimePoint added;
    bool operator==(const RecentEntry&) const = default;
};

// Newest first; on equal dates the greater name (compared byte-wise) first.
void sortRecent(std::vector<RecentEntry>& entries);

// Whether the listing shows an entry of this name: neither hidden nor a
// recording package.
bool isListed(const std::string& name);

// Calls `each` with the folder's descriptor and the name of every direct entry.
// Returns false when the folder cannot be read.
bool forEachEntry(const std::filesystem::path& folder, const std::function<void(int dirFd, const std::string&)>& each);

enum class WriteRoute {
    automatic,      // an unnamed file where the file system has them
    hiddenSibling,  // always a hidden temporary file beside the target
};

// Creates `name` inside `dir` with what `fill` writes into the descriptor it is
// given (from the start; `fill` returns 0 or an errno and may be called more
// than once). The file appears complete or not at all and never replaces an
// existing entry. Returns 0, or an errno: EEXIST when the name is taken.
int writeNew(const std::filesystem::path& dir, const std::string& name,
             const std::function<int(int fd)>& fill, WriteRoute route = WriteRoute::automatic);

enum class MoveRoute {
    automatic,  // rename, copying only when the two paths lie on different file systems
    copy,       // always copy and delete, as across file systems
};

// Moves a file, folder or link to `to` without replacing anything there.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                   MoveRoute route = MoveRoute::automatic);

}  // namespace pelmar::Capture::detail
