// PDF pages with poppler, opened on first use.
#include "platform/core/Modules.h"
#include "shell/core/ImageFiles.h"
#include "shell/modules/pdf/PdfModule.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace pelmar {
namespace {

using Capture::fitInto;

void quietPoppler(const std::string&, void*) {}

// The first page of the PDF in the open regular file `fd`, fitted into the box.
std::optional<QImage> render(int fd, int box) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(quietPoppler, nullptr); });

    // Through the descriptor already checked, so the name cannot be swapped
    // for a FIFO in between.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked() || doc->pages() < 1) return std::nullopt;
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    if (!page) return std::nullopt;
    const poppler::rectf rect = page->page_rect();
    const double longer = std::max(rect.width(), rect.height());
    if (!(longer > 0)) return std::nullopt;
    const double dpi = 72.0 * box / longer;

    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing |
                              poppler::page_renderer::text_hinting);
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_argb32) return std::nullopt;
    QImage image(reinterpret_cast<const uchar*>(rendered.const_data()), rendered.width(), rendered.height(),
                 rendered.bytes_per_row(), QImage::Format_ARGB32);
    image = image.copy();
    if (image.width() > box || image.height() > box)
        image = image.scaled(fitInto(image.size(), box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QImage> firstPage(int fd, int box) {
    try {
        return render(fd, box);
    } catch (...) {
        return std::nullopt;  // poppler or bad_alloc: no thumbnail
    }
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::PdfModule, {&pelmar::firstPage})
