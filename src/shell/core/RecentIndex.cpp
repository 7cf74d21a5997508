#include "shell/core/RecentIndex.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar::Capture::detail {

namespace {

constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Linux keeps no date added to a folder, so the birth time orders the
// entries; file systems that record none put the entry in the distant past.
// Nothing when the entry is gone. `name` is taken relative to `dirFd`.
std::optional<Clock::TimePoint> addedDate(int dirFd, const std::string& name) {
    struct statx sx {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &sx) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(Clock::TimePoint::min());
    return (sx.stx_mask & STATX_BTIME) ? fromStatx(sx.stx_btime) : Clock::TimePoint::min();
}

}  // namespace

std::vector<RecentEntry> scanRecent(const fs::path& folder) {
    std::vector<RecentEntry> entries;
    forEachEntry(folder, [&](int dirFd, const std::string& name) {
        if (!isListed(name)) return;
        entries.push_back({folder / name, addedDate(dirFd, name).value_or(Clock::TimePoint::min())});
    });
    sortRecent(entries);
    return entries;
}

bool RecentIndex::Newer::operator()(const Key& a, const Key& b) const {
    if (a.added != b.added) return a.added > b.added;
    return a.name > b.name;  // byte order, which for UTF-8 is code-point order
}

RecentIndex& RecentIndex::shared() {
    static RecentIndex* index = new RecentIndex;  // outlives every thread that may list
    return *index;
}

RecentIndex::~RecentIndex() { closeWatch(); }

void RecentIndex::closeWatch() {
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
    current_ = false;
}

std::vector<fs::path> RecentIndex::newest(const fs::path& folder, int limit) {
    std::vector<fs::path> urls;
    if (limit <= 0) return urls;
    std::lock_guard lock(mutex_);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // An unreadable folder behaves as an empty one.
        closeWatch();
        added_.clear();
        order_.clear();
        return urls;
    }
    // Another folder at the path (or another path) is read afresh; so is one
    // whose watch lost track of it.
    if (!current_ || folder != folder_ || st.st_dev != device_ || st.st_ino != inode_ || !drain()) {
        rebuild(folder, st.st_dev, st.st_ino);
        // Changes made while the folder was read are applied now.
        if (current_ && !drain()) rebuild(folder, st.st_dev, st.st_ino);
    }
    for (auto it = order_.begin(); it != order_.end() && static_cast<int>(urls.size()) < limit; ++it)
        urls.push_back(folder / it->name);
    return urls;
}

void RecentIndex::rebuild(const fs::path& folder, dev_t device, ino_t inode) {
    closeWatch();
    // Watch first, then read: what changes during the read is queued.
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && ::inotify_add_watch(inotify_, folder.c_str(), kWatched) < 0) closeWatch();
    added_.clear();
    order_.clear();
    ++scans_;
    for (RecentEntry& entry : scanRecent(folder)) {
        std::string name = entry.url.filename().string();
        added_.emplace(name, entry.added);
        order_.insert({entry.added, std::move(name)});
    }
    folder_ = folder;
    device_ = device;
    inode_ = inode;
    current_ = inotify_ >= 0;
}

bool RecentIndex::drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Lost events, or the folder itself removed, moved or changed.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return false;
            if (event->len == 0) {
                if (event->mask & IN_ATTRIB) return false;  // its permissions may have changed
                continue;
            }
            const std::string name(event->name);
            if (!isListed(name)) continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) refresh(name);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) forget(name);
        }
    }
}

void RecentIndex::refresh(const std::string& name) {
    forget(name);
    const std::optional<Clock::TimePoint> added = addedDate(AT_FDCWD, (folder_ / name).string());
    if (!added) return;  // removed again; its own event follows
    added_.emplace(name, *added);
    order_.insert({*added, name});
}

void RecentIndex::forget(const std::string& name) {
    const auto it = added_.find(name);
    if (it == added_.end()) return;
    order_.erase(Key{it->second, name});
    added_.erase(it);
}

}  // namespace pelmar::Capture::detail
