#pragma once

#include <QImage>
#include <optional>

namespace pelmar {

// PDF pages with poppler, loaded on first use (see platform/core/Modules.h).
struct PdfModule {
    static constexpr const char* name = "pdf";
    static constexpr int version = 1;

    // The first page of the PDF in the open regular file `fd`, fitted into a
    // `box` by `box` square; nothing for a locked, empty or unreadable document.
    std::optional<QImage> (*firstPage)(int fd, int box);
};

}  // namespace pelmar
