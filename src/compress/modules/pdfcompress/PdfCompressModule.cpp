// Reading, rendering and rewriting PDF documents with poppler and qpdf,
// opened on first use.
#define POINTERHOLDER_TRANSITION 4  // qpdf 11: its own pointers are std::shared_ptr
#include "compress/modules/pdfcompress/PdfCompressModule.h"
#include "compress/modules/pdfcompress/PdfRewrite.h"
#include "platform/core/Modules.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

namespace pelmar {

PdfDocument::~PdfDocument() {
    if (fd >= 0) ::close(fd);
}

namespace {

void quietPoppler(const std::string&, void*) {}

// A signature is bound to the bytes of the file; any rewrite breaks it.
bool signedDocument(QPDF& pdf) {
    QPDFObjectHandle root = pdf.getRoot();
    if (root.hasKey("/Perms")) return true;  // certification and usage-rights signatures
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) return false;
    QPDFObjectHandle flags = form.getKey("/SigFlags");
    if (flags.isInteger() && (flags.getIntValue() & 1)) return true;
    QPDFAcroFormDocumentHelper fields(pdf);
    for (QPDFFormFieldObjectHelper& field : fields.getFormFields())
        if (field.getFieldType() == "/Sig" && field.getValue().isDictionary()) return true;
    return false;
}

std::shared_ptr<PdfDocument> openDocument(int fd) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(quietPoppler, nullptr); });
    try {
        auto document = std::make_shared<PdfDocument>();
        document->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        struct stat st {};
        if (document->fd < 0 || ::fstat(document->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", document->fd);
        document->path = path;

        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(document->path.c_str());
        if (pdf.isEncrypted() || signedDocument(pdf)) return nullptr;

        document->poppler.reset(poppler::document::load_from_file(document->path));
        if (!document->poppler || document->poppler->is_locked() || document->poppler->is_encrypted()) return nullptr;
        return document;
    } catch (...) {
        return nullptr;  // qpdf's exceptions for damaged files, bad_alloc
    }
}

int rotationOf(const poppler::page& page) {
    switch (page.orientation()) {
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    default: return 0;
    }
}

int pageCountOf(PdfDocument& document) {
    try {
        return std::max(0, document.poppler->pages());
    } catch (...) {
        return 0;
    }
}

std::vector<PdfPage> pagesOf(PdfDocument& document, const std::stop_token& stop) {
    try {
        std::vector<PdfPage> pages;
        const int count = document.poppler->pages();
        pages.reserve(std::size_t(std::max(0, count)));
        for (int i = 0; i < count; ++i) {
            if (stop.stop_requested()) return {};
            std::unique_ptr<poppler::page> page(document.poppler->create_page(i));
            if (!page) return {};
            const poppler::rectf box = page->page_rect(poppler::crop_box);
            const poppler::byte_array utf8 = page->text().to_utf8();
            pages.push_back({QRectF(box.x(), box.y(), box.width(), box.height()), rotationOf(*page),
                             QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))});
        }
        return pages;
    } catch (...) {
        return {};
    }
}

std::optional<QImage> renderPage(PdfDocument& document, int index, double dpi, QSize pixels) {
    try {
        std::unique_ptr<poppler::page> page(document.poppler->create_page(index));
        if (!page || pixels.isEmpty()) return std::nullopt;
        poppler::page_renderer renderer;
        renderer.set_image_format(poppler::image::format_argb32);
        renderer.set_paper_color(0xffffffff);
        renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing |
                                  poppler::page_renderer::text_hinting);
        // poppler turns the page by its /Rotate and then by this; together a full turn.
        const auto undo = static_cast<poppler::rotation_enum>((4 - rotationOf(*page) / 90) % 4);
        const poppler::image rendered =
            renderer.render_page(page.get(), dpi, dpi, 0, 0, pixels.width(), pixels.height(), undo);
        if (!rendered.is_valid() || rendered.format() != poppler::image::format_argb32) return std::nullopt;
        const QImage view(reinterpret_cast<const uchar*>(rendered.const_data()), rendered.width(), rendered.height(),
                          rendered.bytes_per_row(), QImage::Format_ARGB32);
        QImage image = view.convertToFormat(QImage::Format_RGB32);
        if (image.isNull()) return std::nullopt;
        return image;
    } catch (...) {
        return std::nullopt;
    }
}

bool writeFiltered(PdfDocument& document, const std::filesystem::path& target, const PdfImageReduction* reduction,
                   const std::stop_token& stop) {
    try {
        return PdfRewrite::filtered(document.path, target, reduction, stop);
    } catch (...) {
        return false;  // damaged, out of memory, or stopped
    }
}

bool writeRebuilt(PdfDocument& document, const std::filesystem::path& target, const std::vector<PdfPageImage>& pages,
                  const std::stop_token& stop) {
    try {
        return PdfRewrite::rebuilt(document.path, target, pages, stop);
    } catch (...) {
        return false;  // damaged, out of memory, or stopped
    }
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::PdfCompressModule,
              {&pelmar::openDocument, &pelmar::pageCountOf, &pelmar::pagesOf, &pelmar::renderPage,
               &pelmar::writeFiltered, &pelmar::writeRebuilt})
