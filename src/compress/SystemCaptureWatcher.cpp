/*
 * Polls the user's capture folders every two seconds and has newly settled files compressed.
 * sync() starts afresh from the setting and records the files already there; each tick() then
 * combines a folder listing with what is known of open writers to decide which files are complete.
 * Compression runs asynchronously, and its result comes back to this object.
 */
#include "compress/SystemCaptureWatcher.h"

#include "compress/CompressionBridge.h"
#include "compress/core/AutoReplace.h"
#include "design/Toast.h"
#include "platform/core/Defaults.h"

#include <QFile>
#include <QStandardPaths>

namespace fs = std::filesystem;

namespace pelmar {

namespace {

fs::path location(QStandardPaths::StandardLocation where) {
    // Goes through the file system's own encoding, so folder names with non-ASCII letters are
    // kept.
    return fs::path(QFile::encodeName(QStandardPaths::writableLocation(where)).toStdString());
}

}  // namespace

SystemCaptureWatcher& SystemCaptureWatcher::shared() {
    // Never destroyed: its timer must not outlive the application object.
    static auto* watcher = new SystemCaptureWatcher;
    return *watcher;
}

SystemCaptures::Places SystemCaptureWatcher::places() {
    return SystemCaptures::places(location(QStandardPaths::PicturesLocation),
                                  location(QStandardPaths::MoviesLocation));
}

void SystemCaptureWatcher::sync() {
    // Dropping the old timer and watches first makes repeated calls harmless and also serves as
    // switching off. A null timer_ is what isWatching() reports as not watching.
    timer_.reset();
    writers_.clear();
    // A setting that was never stored counts as off.
    if (!Defaults::shared().boolean(QStringLiteral("optimiseSystemCaptures")).value_or(false)) return;
    const SystemCaptures::Places now = places();
    writers_.watch({now.screenshots, now.recordings});
    settling_.begin(SystemCaptures::listing(now, [](const std::string&) { return false; }));
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(pollMs);
    connect(timer_.get(), &QTimer::timeout, this, &SystemCaptureWatcher::tick);
    timer_->start();
}

void SystemCaptureWatcher::tick() {
    const SystemCaptures::Places now = places();
    // The watch follows the folders; then the events so far are taken in.
    writers_.watch({now.screenshots, now.recordings});
    writers_.update();
    const std::vector<SystemCaptures::Entry> entries =
        SystemCaptures::listing(now, [this](const std::string& path) { return settling_.isSeen(path); });
    const std::vector<fs::path> settled =
        settling_.poll(entries, [this](const fs::path& file) { return writers_.beingWritten(file); });
    // Does not wait for the compressions, so several may run at once and the next poll may come
    // before they end.
    for (const fs::path& file : settled) process(file);
}

void SystemCaptureWatcher::process(const fs::path& file) {
    const bool recording = SystemCaptures::kindOf(file.filename().string()) == SystemCaptures::Kind::recording;
    // Passing `this` as context runs the continuation on this object's thread, so settling_ needs
    // no lock.
    AutoCompress::replace(file, savedCompressionLevel())
        .then(this, [this, recording](std::optional<Capture::CompressionResult> result) {
            if (!result) return;
            // Remembered so that a later poll does not take the program's own output for a new
            // capture.
            settling_.remember(result->url);
            Toast::show(recording ? QStringLiteral("Recording compressed") : QStringLiteral("Screenshot compressed"),
                        CompressionBridge::sizesText(result->before, result->after),
                        QStringLiteral("arrow.down.right.and.arrow.up.left"), 2.8);
        });
}

}  // namespace pelmar
