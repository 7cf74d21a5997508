#pragma once

#include "shell/core/AutoCompress.h"
#include "shell/core/CompressionServices.h"

#include <QObject>

namespace pelmar {

// What the shell's capture road and start-up reach of the engine.
class AutoCompressEngine final : public QObject, public CompressionEngine, public CompressionServices {
    Q_OBJECT
public:
    // Reads the saved level on a utility thread, compresses the file in place
    // and shows "Screenshot compressed" with the two sizes when it was
    // replaced; silent otherwise.
    void compressInPlace(const std::filesystem::path& file) override;
    // Compress-on-copy has no road yet.
    void compressForCopy(const std::filesystem::path&) override {}

    // The clipboard optimiser and the screenshot-folder watcher do not exist yet.
    void syncClipboardOptimizer() override {}
    void syncSystemCaptureWatcher() override {}
    void optimizeClipboard(CompressionLevel) override {}
    // Backups older than 14 days and scratch files older than 3, off the main thread.
    void purgeOldOriginals() override;

    // The toast's detail: "<before> → <after>".
    static QString sizesText(std::int64_t before, std::int64_t after);
};

}  // namespace pelmar
