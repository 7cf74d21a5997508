/*
 * Empties parts of a folder by working on open descriptors instead of full paths. `removeEntries`
 * asks the caller about each direct entry, and `removeAt` deletes the chosen ones depth first,
 * since a folder can only be removed once it is empty.
 */
#include "compress/core/FileTree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelmar::FileTree {

namespace {

// The names are collected before anything is deleted, so the directory stream is not read while
// its entries disappear.
std::vector<std::string> names(DIR* dir) {
    std::vector<std::string> result;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") result.push_back(name);
    }
    return result;
}

// Removes `name` in the folder `parent`; a folder is emptied first through
// descriptors opened without following links.
void removeAt(int parent, const std::string& name) {
    // Plain files and links are gone after this call. EISDIR (Linux) and EPERM (POSIX) are the
    // answers for a folder; any other error gives up on the entry.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // The stream has owned `fd` since `fdopendir`, so it is reached through `dirfd` and closed
    // with the stream.
    for (const std::string& child : names(dir)) removeAt(::dirfd(dir), child);
    ::closedir(dir);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void removeEntries(const std::filesystem::path& folder, const std::function<bool(const Entry&)>& doomed) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    for (const std::string& name : names(dir)) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const auto modified = Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (doomed({name, modified})) removeAt(::dirfd(dir), name);
    }
    ::closedir(dir);
}

}  // namespace pelmar::FileTree
