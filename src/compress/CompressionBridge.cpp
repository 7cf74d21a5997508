#include "compress/CompressionBridge.h"

#include "compress/ClipboardOptimizer.h"
#include "compress/CompressionPanel.h"
#include "compress/SystemCaptureWatcher.h"
#include "compress/core/AutoReplace.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/EnginePool.h"
#include "compress/core/Replacement.h"
#include "compress/core/Scratch.h"
#include "design/Toast.h"
#include "platform/Pasteboard.h"
#include "platform/core/ByteCount.h"
#include "platform/core/Folders.h"
#include "shell/CapturePasteboard.h"
#include "shell/core/CaptureLibrary.h"

#include <QGuiApplication>
#include <memory>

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

void CompressionBridge::compressForCopy(const std::filesystem::path& file) {
    // The count of the caller's copy, then of each copy of ours: a later
    // chip's result is copied again only over our own last copy.
    auto stamp = std::make_shared<qint64>(Pasteboard::shared().changeCount());
    ClipboardOptimizer::shared().ignoreChange(*stamp);
    // The user copied, not saved: the panel works on a copy of the file and
    // keeps its results beside it, so the library file stays as it was.
    // Without a copy the file itself is read, never replaced, and the panel
    // tells why nothing came of it.
    Capture::runInEngine(Capture::TaskPriority::userInitiated, [file] { return Capture::scratchCopy(file); })
        .then(this, [file, stamp](std::optional<std::filesystem::path> copy) {
            CompressionPanel::run(
                {copy.value_or(file)}, CompressionPanel::Mode::compress,
                [stamp](const std::vector<std::filesystem::path>& files) {
                    if (Pasteboard::shared().changeCount() != *stamp) return;
                    Capture::copyToPasteboard(files, QGuiApplication::clipboard());
                    *stamp = Pasteboard::shared().changeCount();
                    ClipboardOptimizer::shared().ignoreChange(*stamp);
                },
                CompressionPanel::Results::keepCopies);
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
