/*
 * Turns inotify events into a set of files still being written. The queue is emptied both by the
 * notifier and by calls to update(); beingWritten() only looks in the set, so call update() first
 * for the latest state. Without inotify the set stays empty and the answer is false.
 */
#include "compress/FileWriters.h"

#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar {

namespace {

// IN_ONLYDIR refuses a path that is not a folder. IN_EXCL_UNLINK ends events for files deleted
// while still open, which would otherwise mark a vanished name again.
constexpr std::uint32_t kEvents =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

FileWriters::FileWriters() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) return;  // no inotify: sizes alone decide
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &FileWriters::update);
}

FileWriters::~FileWriters() {
    // The notifier must go before the descriptor it listens on is closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void FileWriters::watch(const std::vector<fs::path>& folders) {
    if (fd_ < 0) return;
    update();  // events of folders about to be dropped still name them
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (std::find(folders.begin(), folders.end(), it->second) != folders.end()) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(fd_, it->first);
        const fs::path gone = it->second;
        // With the watch gone, no event would ever clear these marks.
        std::erase_if(writing_, [&](const fs::path& file) { return file.parent_path() == gone; });
        it = folders_.erase(it);
    }
    for (const fs::path& folder : folders) {
        if (watches(folder)) continue;
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
        if (wd >= 0) folders_[wd] = folder;
    }
}

bool FileWriters::watches(const fs::path& folder) const {
    return std::any_of(folders_.begin(), folders_.end(), [&](const auto& each) { return each.second == folder; });
}

void FileWriters::update() {
    if (fd_ < 0) return;
    // Aligned because the bytes are read in place as event records.
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more has arrived
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Records vary in length: for "a.png" the name is padded to 16 bytes, so the step is
            // 16 + 16 = 32.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // After an overflow the marks are kept: a lost close costs a
            // file its compression, a lost write could cost a recording.
            if (event->mask & IN_Q_OVERFLOW) continue;
            const auto folder = folders_.find(event->wd);
            // Events still queued for a watch already removed end here.
            if (folder == folders_.end()) continue;
            if (event->mask & IN_IGNORED) {  // the folder went away
                std::erase_if(writing_, [&](const fs::path& file) { return file.parent_path() == folder->second; });
                folders_.erase(folder);
                continue;
            }
            // Events about the folder itself carry no name.
            if (event->len == 0) continue;
            const fs::path file = folder->second / event->name;
            // A later modification marks a closed file again, until its next close.
            if (event->mask & (IN_CREATE | IN_MODIFY))
                writing_.insert(file);
            else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))
                writing_.erase(file);
        }
    }
}

bool FileWriters::beingWritten(const fs::path& file) const { return writing_.contains(file); }

}  // namespace pelmar
