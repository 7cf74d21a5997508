#pragma once

// Internals of the capture library, exposed for its tests.

#include "platform/core/Clock.h"
#include "shell/core/CaptureFailure.h"

#include <QByteArray>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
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

// A file time read with statx; the distant past when out of the clock's range.
Clock::TimePoint fromStatx(const statx_timestamp& t);

// Whether the listing shows an entry of this name: neither hidden nor a
// recording package.
bool isListed(const std::string& name);

// Calls `each` with the folder's descriptor and the name of every direct entry.
// Returns false when the folder cannot be read.
bool forEachEntry(const std::filesystem::path& folder, const std::function<void(int dirFd, const std::string&)>& each);

// Writes all of `data` to `fd`: 0, or the errno of the failed write.
int writeAll(int fd, const char* data, std::size_t size);

enum class WriteRoute {
    automatic,      // an unnamed file where the file system has them
    hiddenSibling,  // always a hidden temporary file beside the target
};

// Creates a new file inside `dir` holding what `fill` writes into the
// descriptor it is given (from the start; `fill` returns 0 or an errno), under
// the first of `names` that is free. The content is written and flushed once,
// however many names are taken; `fill` runs a second time only when an unnamed
// file cannot be given a name at all (no /proc). The file appears complete or
// not at all and never replaces an existing entry. Returns the index of the
// name used, or an errno: EEXIST when every name is taken.
std::expected<std::size_t, int> writeNew(const std::filesystem::path& dir, const std::vector<std::string>& names,
                                         const std::function<int(int fd)>& fill,
                                         WriteRoute route = WriteRoute::automatic);

// Writes encoded PNG bytes into the library under the first free screenshot
// name of the current second (at most 99 names). A failure other than every
// name being taken carries the system's reason.
std::expected<std::filesystem::path, CaptureError> saveEncoded(const QByteArray& png, WriteRoute route);

// Whether `name` is one of the hidden temporaries the writers here make,
// ".pelmar-" and six letters or digits.
bool isOwnTemporary(const std::string& name);

// Whether `name` is the hidden file an export of a recording writes beside
// its movie: "." + the movie's name + "." + eight lower-case hexadecimal
// digits + ".part". A running export holds an exclusive flock(2) on it.
bool isOwnExportPart(const std::string& name);

enum class MoveRoute {
    automatic,  // rename, copying only when the two paths lie on different file systems
    copy,       // always copy and delete, as across file systems
};

// Moves a file, folder or link to `to` without replacing anything there.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                   MoveRoute route = MoveRoute::automatic);

}  // namespace pelmar::Capture::detail
