#pragma once

#include "compress/FileWriters.h"
#include "compress/core/SystemCaptures.h"

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <memory>

namespace pelmar {

// Compresses in place the screenshots and screen recordings that the
// desktop's own tools save, while "optimiseSystemCaptures" is on: a new file
// is taken once it is complete, by the rule of the program's own screenshots
// (kept at 75 % or less, the original in the dated backups). Main thread.
class SystemCaptureWatcher final : public QObject {
    Q_OBJECT
public:
    // The one instance, made on first use.
    static SystemCaptureWatcher& shared();

    static constexpr int pollMs = 2000;

    // The folders watched, from the user's XDG folders, looked up anew on
    // every call.
    static SystemCaptures::Places places();

    // Watches while the setting is on; files there when watching begins are
    // never touched.
    void sync();
    bool isWatching() const { return timer_ != nullptr; }
    // One poll: complete new captures go to compression.
    void tick();

private:
    void process(const std::filesystem::path& file);

    std::unique_ptr<QTimer> timer_;
    SystemCaptures::Settling settling_;
    FileWriters writers_;
};

}  // namespace pelmar
