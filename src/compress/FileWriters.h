#pragma once

#include <QObject>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;

namespace pelmar {

// Which files of some folders a program is still writing, from one inotify
// watch per folder: a file created or modified is being written until it is
// closed after writing, or until it was moved into place whole. Recorders
// write under the final name for minutes, and a still screen can leave the
// size unchanged for a while, so the size alone cannot tell.
class FileWriters final : public QObject {
    Q_OBJECT
public:
    FileWriters();
    ~FileWriters() override;

    // Watches exactly these folders from now on. A folder that cannot be
    // watched (missing, or the user's watch limit reached) is tried again at
    // the next call.
    void watch(const std::vector<std::filesystem::path>& folders);
    void clear() { watch({}); }
    bool watches(const std::filesystem::path& folder) const;

    // Takes in the events that have arrived (they are also read as they come).
    void update();
    // Whether `file` is being written, as far as its folder's watch knows;
    // false for a folder without a watch.
    bool beingWritten(const std::filesystem::path& file) const;

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, std::filesystem::path> folders_;  // by watch descriptor
    std::set<std::filesystem::path> writing_;
};

}  // namespace pelmar
