#pragma once

#include "shell/core/AutoCompress.h"
#include "shell/core/CompressionServices.h"

#include <QObject>

namespace pelmar {

// The engine behind the shell's seams: what the capture road and start-up
// reach of it.
class CompressionBridge final : public QObject, public CompressionEngine, public CompressionServices {
    Q_OBJECT
public:
    // Installs the user's scratch and support folders and the bridge. Called
    // once by the entry point before the tray application starts.
    static void install();

    // Reads the saved level on a utility thread, compresses the file in place
    // and shows "Screenshot compressed" with the two sizes when it was
    // replaced; silent otherwise.
    void compressInPlace(const std::filesystem::path& file) override;
    // Compresses a scratch copy of the copied file on a compression panel and
    // puts the result on the clipboard, unless something else was copied
    // meanwhile. The file itself is never changed.
    void compressForCopy(const std::filesystem::path& file) override;

    // The clipboard optimiser and the watcher of the desktop's capture folders.
    void syncClipboardOptimizer() override;
    void syncSystemCaptureWatcher() override;
    void optimizeClipboard(CompressionLevel level) override;
    bool optimizesClipboard() const override { return true; }
    // Backups older than 14 days and scratch files older than 3, off the main thread.
    void purgeOldOriginals() override;

    // The toast's detail: "<before> → <after>".
    static QString sizesText(std::int64_t before, std::int64_t after);
};

}  // namespace pelmar
