/*
 * Lets the kernel refuse a taken name instead of looking first, so no file can slip in between a
 * check and the rename.
 */
#include "platform/core/NoReplace.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace pelmar::NoReplace {

namespace fs = std::filesystem;

// Only the last extension stays behind the number: "a.tar.gz" with 2 gives "a.tar-2.gz".
fs::path numbered(const fs::path& name, int k) {
    return name.parent_path() / (name.stem().string() + "-" + std::to_string(k) + name.extension().string());
}

std::expected<fs::path, int> renameNumbered(const fs::path& from, const fs::path& to) {
    fs::path name = to;
    for (int k = 2;; ++k) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        // A hard link refuses a taken name just the same.
        if ((errno == EINVAL || errno == ENOSYS) && ::link(from.c_str(), name.c_str()) == 0) {
            ::unlink(from.c_str());
            return name;
        }
        // After a failed link this is the link's errno; only a taken name moves on to the next
        // number.
        if (errno != EEXIST || k > 10000) return std::unexpected(errno);
        name = numbered(to, k);
    }
}

}  // namespace pelmar::NoReplace
