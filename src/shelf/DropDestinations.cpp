/*
 * Carries out a drop on each destination and reports the result. Keeping and annotating do their
 * file work in FileWork jobs and come back through callbacks tied to the application object, so
 * they finish after the call has returned. Compressing and converting are left to
 * CompressionPanel, and copying is done within the call.
 */
#include "shelf/DropDestinations.h"

#include "compress/CompressionPanel.h"
#include "design/Toast.h"
#include "shell/Capture.h"
#include "shell/EditorBridge.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "shelf/core/DropRules.h"

#include <QApplication>
#include <QClipboard>
#include <memory>

namespace pelmar::DropDestinations {

namespace {

QString countedFiles(const QString& verb, int count) {
    return verb + u' ' + QString::number(count) + QStringLiteral(" file") + (count == 1 ? QString() : QStringLiteral("s"));
}

// Zero is reported too, as "Kept 0 files".
void showKept(int kept) {
    Toast::show(countedFiles(QStringLiteral("Kept"), kept), QString(), QStringLiteral("tray.and.arrow.down"), 2.8);
}

// Decodes the image at `next`, opens it, then goes on with the one after it:
// one decoded picture in memory at a time, the editors in the files' order.
void openEditors(std::shared_ptr<const Files> images, std::size_t next) {
    if (next >= images->size()) return;
    const std::filesystem::path file = (*images)[next];
    const bool queued = FileWork::runThen(
        qApp, [file] { return Capture::readImage(file); },
        [images, next, file](const std::expected<QImage, Capture::FileProblem>& image) {
            if (image && !image->isNull()) EditorBridge::shared().open(*image, file);  // undecodable: skipped
            // Called only after this image's answer, which is what keeps the order and holds back
            // the next decoding.
            openEditors(images, next + 1);
        });
    // A job that isn't queued costs only its own image; the rest still get their turn.
    if (!queued) openEditors(images, next + 1);
}

}  // namespace

void keepInLibrary(const Files& files) {
    const bool queued = FileWork::runThen(
        qApp,
        [files] {
            int kept = 0;
            // The limits are tested first, so a file over them never reaches archive().
            for (const std::filesystem::path& file : files)
                if (DropReceiver::withinLimits(file) && Capture::archive(file)) ++kept;
            return kept;
        },
        [](int kept) { showKept(kept); });
    if (!queued) showKept(0);
}

void annotate(const Files& files) {
    Files images = DropReceiver::images(files);
    if (images.empty()) {
        Toast::show(QStringLiteral("Nothing to annotate"), QStringLiteral("Drop an image"),
                    QStringLiteral("exclamationmark.circle"), 2.8);
        return;
    }
    // Cut after filtering, so other files don't use up places: four texts followed by eight images
    // still open six editors.
    if (images.size() > std::size_t(maxEditors)) images.resize(std::size_t(maxEditors));
    openEditors(std::make_shared<const Files>(std::move(images)), 0);
}

void compress(const Files& files) { CompressionPanel::run(files, CompressionPanel::Mode::compress); }

void convert(const Files& files) { CompressionPanel::run(files, CompressionPanel::Mode::convert); }

void copy(const Files& files) {
    const int count = Capture::copyToPasteboard(files, QGuiApplication::clipboard());
    // Nothing reached the clipboard, so no toast claims it did.
    if (count < 1) return;
    const QString detail = count == 1 ? QString::fromStdString(files.front().filename().string()) : QString();
    Toast::show(countedFiles(QStringLiteral("Copied"), count), detail, QStringLiteral("doc.on.doc"), 2.8);
}

}  // namespace pelmar::DropDestinations
