#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pelmar {

// A PDF document opened by the module: poppler for its pages, qpdf for
// writing copies. Only the module sees inside.
struct PdfDocument;

struct PdfPage {
    QRectF box;        // what is shown: the crop box within the media box, in points, y up from its lower-left corner
    int rotation = 0;  // the page's /Rotate: 0, 90, 180 or 270
    QString text;
    bool operator==(const PdfPage&) const = default;
};

// What the reduce pass asks of its caller for each 8-bit RGB or grey image
// (DCT or flate) of the document.
struct PdfImageReduction {
    // The new pixel size of an image of `pixels` drawn at most `placed`
    // points large; nothing keeps the image.
    std::function<std::optional<QSize>(QSize pixels, QSizeF placed)> target;
    // The JPEG of the decoded image at that size (it may come at that size
    // already; grey images come as Format_Grayscale8 and must stay grey);
    // nothing keeps the image.
    std::function<std::optional<QByteArray>(const QImage& image, QSize size)> encode;
};

// A page replaced by a JPEG drawn over `box` (in the page's points, y up).
struct PdfPageImage {
    int page = 0;
    QRectF box;
    std::filesystem::path jpeg;  // read while the copy is written
    QSize pixels;
    bool grey = false;
};

// PDF documents with qpdf and poppler, loaded on first use (see
// platform/core/Modules.h). Every call is synchronous and never throws.
struct PdfCompressModule {
    static constexpr const char* name = "pdfcompress";
    static constexpr int version = 2;

    // The document in the open regular file `fd` (duplicated, so the caller
    // may close it); nothing when it cannot be read, is encrypted, or
    // carries a signature that a rewrite would break.
    std::shared_ptr<PdfDocument> (*open)(int fd);
    // How many pages it has, without reading them.
    int (*pageCount)(PdfDocument& document);
    // Its pages in order; empty when poppler cannot read them or `stop` is
    // requested (looked at before each page).
    std::vector<PdfPage> (*pages)(PdfDocument& document, const std::stop_token& stop);
    // A page's box drawn unrotated on white at `dpi`, `pixels` large from
    // the box's top-left corner.
    std::optional<QImage> (*render)(PdfDocument& document, int page, double dpi, QSize pixels);
    // A rewrite of the whole document into `target`: object streams
    // generated, streams recompressed with flate at level 9, and, when
    // `reduction` is given, images re-encoded as it answers and only when
    // their bytes shrink. False when `stop` is requested (looked at for each
    // page while images are found, and as the copy is written).
    bool (*writeFiltered)(PdfDocument& document, const std::filesystem::path& target,
                          const PdfImageReduction* reduction, const std::stop_token& stop);
    // The same rewrite in which each listed page gets new content: its JPEG,
    // as it is, drawn over its box. Everything else of the document stays.
    bool (*writeRebuilt)(PdfDocument& document, const std::filesystem::path& target,
                         const std::vector<PdfPageImage>& pages, const std::stop_token& stop);
};

}  // namespace pelmar
