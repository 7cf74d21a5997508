#include "compress/CompressionBridge.h"

#include "compress/ClipboardOptimizer.h"
#include "compress/SystemCaptureWatcher.h"
#include "compress/core/AutoReplace.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/EnginePool.h"
#include "compress/core/Replacement.h"
#include "compress/core/Scratch.h"
#include "design/Toast.h"
#include "platform/core/ByteCount.h"
#include "platform/core/Folders.h"
#include "shell/core/CaptureLibrary.h"

namespace pelmar {

void CompressionBridge::install() {
    Capture::installEnginePlaces({Folders::largeScratch, Capture::supportFolder});
    static CompressionBridge bridge;
    CompressionEngine::install(&bridge);
    CompressionServices::install(&bridge);
}

void CompressionBridge::compressInPlace(const std::filesystem::path& file) {
    using Outcome = std::optional<Capture::CompressionResult>;
    Capture::runInEngine(Capture::TaskPriority::utility, [] { return savedCompressionLevel(); })
        .then(QtFuture::Launch::Sync, [file](CompressionLevel level) { return AutoCompress::replace(file, level); })
        .unwrap()
        .then(this, [](Outcome result) {
            if (!result) return;
            Toast::show(QStringLiteral("Screenshot compressed"), sizesText(result->before, result->after),
                        QStringLiteral("arrow.down.right.and.arrow.up.left"), 2.8);
        });
}

void CompressionBridge::syncClipboardOptimizer() { ClipboardOptimizer::shared().sync(); }

void CompressionBridge::syncSystemCaptureWatcher() { SystemCaptureWatcher::shared().sync(); }

void CompressionBridge::optimizeClipboard(CompressionLevel level) { ClipboardOptimizer::shared().optimise(level, true); }

void CompressionBridge::purgeOldOriginals() {
    Capture::runInEngine(Capture::TaskPriority::utility, [] {
        Capture::purgeOldOriginals();
        Capture::purgeOldScratch();
    });
}

QString CompressionBridge::sizesText(std::int64_t before, std::int64_t after) {
    return formatByteCount(before) + QStringLiteral(" \u2192 ") + formatByteCount(after);
}

}  // namespace pelmar
