#pragma once

#include <QImage>
#include <filesystem>
#include <optional>

namespace pelmar {

// PDF pages with poppler, loaded on first use (see platform/core/Modules.h).
struct PdfModule {
    static constexpr const char* name = "pdf";
    static constexpr int version = 1;

    // The first page of the document, fitted into a `box` by `box` square;
    // nothing for a locked, empty or unreadable document.
    std::optional<QImage> (*firstPage)(const std::filesystem::path& file, int box);
};

}  // namespace pelmar
