#include "compress/core/PdfCompression.h"

#include "compress/core/CompressionLevels.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/Scratch.h"
#include "compress/modules/pdfcompress/PdfCompressModule.h"
#include "platform/core/Modules.h"
#include "shell/core/ImageFiles.h"

#include <QTextBoundaryFinder>
#include <cmath>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

constexpr qsizetype kScannedPageCharacters = 24;
// Longer documents get the rewrite alone: each page of the rebuild is read,
// and a nearly empty one drawn, one after another.
constexpr int kMaxRebuiltPages = 2000;

// Progress from the two candidates, made on two threads: only ever forward.
class ForwardProgress {
public:
    explicit ForwardProgress(const Progress& progress) : progress_(progress) {}
    void operator()(double fraction) {
        const std::lock_guard lock(mutex_);
        if (!progress_ || fraction <= last_) return;
        last_ = fraction;
        progress_(fraction);
    }

private:
    const Progress& progress_;
    std::mutex mutex_;
    double last_ = 0;
};

bool isGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x])) return false;
    }
    return true;
}

// Images drawn finer than the level's resolution come down to it as JPEGs.
PdfImageReduction reduction(const LevelParameters& p) {
    const double dpi = p.pdfPageDpi, quality = p.pdfPageJpegQuality;
    return {
        [dpi](QSize pixels, QSizeF placed) -> std::optional<QSize> {
            if (pixels.isEmpty() || !(placed.width() > 0 && placed.height() > 0)) return std::nullopt;
            const double factor = std::max(dpi * placed.width() / 72 / pixels.width(),
                                           dpi * placed.height() / 72 / pixels.height());
            if (!(factor < 1)) return std::nullopt;
            return QSize(std::max(1, int(std::lround(pixels.width() * factor))),
                         std::max(1, int(std::lround(pixels.height() * factor))));
        },
        [quality](const QImage& image, QSize size) -> std::optional<QByteArray> {
            QImage scaled = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (image.format() == QImage::Format_Grayscale8) scaled.convertTo(QImage::Format_Grayscale8);
            return encodeJpeg(scaled, quality);
        },
    };
}

// A page drawn as a JPEG at the level's resolution and pixel limit, written
// into the work folder; nothing when it would be 8 pixels or less on a side.
std::optional<PdfPageImage> scannedPageJPEG(const PdfCompressModule& pdf, PdfDocument& document, int index,
                                            const QRectF& box, const LevelParameters& p, const WorkFolder& work) {
    const double w = box.width(), h = box.height();
    if (!(w > 0 && h > 0)) return std::nullopt;
    const double scale = std::min(p.pdfPageMaxSide / std::max(w, h), p.pdfPageDpi / 72.0);
    const QSize pixels(int(w * scale), int(h * scale));
    if (pixels.width() <= 8 || pixels.height() <= 8) return std::nullopt;
    std::optional<QImage> page = pdf.render(document, index, 72 * scale, pixels);
    if (!page || page->size() != pixels) return std::nullopt;
    // A grey scan stays one channel: a third of the samples.
    const bool grey = isGrey(*page);
    if (grey) page->convertTo(QImage::Format_Grayscale8);
    const std::optional<QByteArray> jpeg = encodeJpeg(*page, p.pdfPageJpegQuality);
    if (!jpeg) return std::nullopt;
    const fs::path file = work / ("page-" + std::to_string(index) + ".jpg");
    if (!writeScratch(file, *jpeg)) return std::nullopt;
    // Drawn over the box where it lies: a media box need not start at (0, 0).
    return PdfPageImage{index, box, file, pixels, grey};
}

// The copy whose nearly textless pages are JPEGs; false when no page was
// drawn as one, or a stop was requested (looked at before each page).
bool rebuildPDF(const PdfCompressModule& pdf, PdfDocument& document, const LevelParameters& p,
                const fs::path& target, const WorkFolder& work, ForwardProgress& progress, const std::stop_token& stop) {
    const std::vector<PdfPage> pages = pdf.pages(document, stop);
    if (pages.empty()) return false;
    std::vector<PdfPageImage> images;
    const auto count = double(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (stop.stop_requested()) return false;
        if (isScannedPageText(pages[i].text))
            if (auto image = scannedPageJPEG(pdf, document, int(i), pages[i].box, p, work))
                images.push_back(std::move(*image));
        if (i + 1 < pages.size()) progress(double(i + 1) / count * 0.8 + 0.2);
    }
    return !images.empty() && pdf.writeRebuilt(document, target, images, stop);
}

}  // namespace

bool isScannedPageText(const QString& text) {
    const QString visible = text.trimmed();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, visible);
    qsizetype characters = 0;
    while (finder.toNextBoundary() > 0)
        if (++characters > kScannedPageCharacters) return false;
    return true;
}

std::optional<CompressionResult> compressPDF(const fs::path& file, CompressionLevel level, const Progress& progress,
                                             const std::stop_token& stop) {
    const auto pdf = module<PdfCompressModule>();
    if (!pdf) return std::nullopt;
    const std::expected<FileHandle, FileProblem> handle = openRegular(file);
    if (!handle) return std::nullopt;
    const std::shared_ptr<PdfDocument> document = (*pdf)->open(handle->get());
    if (!document) return std::nullopt;  // unreadable, encrypted or signed
    const std::int64_t before = size(file);
    const std::optional<WorkFolder> work = WorkFolder::make("pelmar-pdf-");
    if (!work) return std::nullopt;

    // The rewrite is made beside the rebuild: each reads the file anew.
    const LevelParameters& p = parameters(level);
    ForwardProgress forward(progress);
    const PdfImageReduction reduce = reduction(p);
    bool filtered = false;
    std::jthread rewrite([&] {
        filtered =
            (*pdf)->writeFiltered(*document, *work / "filtered.pdf", p.pdfReduceFileSize ? &reduce : nullptr, stop);
        forward(0.2);
    });
    const bool rebuilt = (*pdf)->pageCount(*document) <= kMaxRebuiltPages &&
                         rebuildPDF(**pdf, *document, p, *work / "rebuilt.pdf", *work, forward, stop);
    rewrite.join();
    if (stop.stop_requested()) return std::nullopt;
    forward(1.0);
    std::vector<fs::path> candidates;
    if (filtered) candidates.push_back(*work / "filtered.pdf");
    if (rebuilt) candidates.push_back(*work / "rebuilt.pdf");
    if (candidates.empty()) return std::nullopt;

    // On equal sizes the rewrite wins.
    fs::path best = candidates.front();
    for (const fs::path& candidate : candidates)
        if (size(candidate) < size(best)) best = candidate;
    const std::int64_t after = size(best);
    if (after <= 0 || (before != 0 && after >= before)) return std::nullopt;
    const std::optional<fs::path> out = adoptScratch(best, file.stem().string() + "-compressed", "pdf");
    if (!out) return std::nullopt;
    return CompressionResult{*out, before, size(*out)};
}

}  // namespace pelmar::Capture
