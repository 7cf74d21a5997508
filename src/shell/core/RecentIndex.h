#pragma once

#include "shell/core/CaptureLibraryDetail.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace pelmar::Capture::detail {

// Every listed library entry with its date read from a fresh folder.
std::vector<RecentEntry> scanRecent(const std::filesystem::path& folder);

// The listed entries of the library folder and their dates, read once and
// then kept in step by an inotify watch on the folder. The watch's events are
// read before every answer (the kernel queues them before the change returns),
// so an answer is what a fresh read of the folder would give, including files
// this program has just saved, without reading every file's date again.
// Without inotify every answer reads the folder afresh.
class RecentIndex {
public:
    static RecentIndex& shared();

    RecentIndex() = default;
    ~RecentIndex();
    RecentIndex(const RecentIndex&) = delete;
    RecentIndex& operator=(const RecentIndex&) = delete;

    // The newest `limit` entries of `folder`, newest first. Any thread.
    std::vector<std::filesystem::path> newest(const std::filesystem::path& folder, int limit);

    // How often the folder was read whole.
    int scans() const { return scans_; }

private:
    struct Key {
        Clock::TimePoint added;
        std::string name;
    };
    struct Newer {
        bool operator()(const Key& a, const Key& b) const;
    };

    void rebuild(const std::filesystem::path& folder, dev_t device, ino_t inode);
    bool drain();  // false when the watch lost track and the folder must be read again
    void refresh(const std::string& name);
    void forget(const std::string& name);
    void closeWatch();

    std::mutex mutex_;
    std::filesystem::path folder_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int inotify_ = -1;
    bool current_ = false;
    int scans_ = 0;
    std::unordered_map<std::string, Clock::TimePoint> added_;
    std::set<Key, Newer> order_;
};

}  // namespace pelmar::Capture::detail
