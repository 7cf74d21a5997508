#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelmar {

// HEIF containers through libheif, loaded on first use (see platform/core/Modules.h):
// libheif brings its codecs along, several milliseconds of every start.
struct HeifModule {
    static constexpr const char* name = "heif";
    static constexpr int version = 1;

    // Whether the first `size` bytes of a file (12 or more) begin a HEIF file libheif reads.
    bool (*isHeif)(const std::uint8_t* head, int size);
    // The primary image with its rotation and mirroring applied, carrying its
    // colour space; nothing when unreadable or larger than `maxPixels`.
    std::optional<QImage> (*decode)(const std::filesystem::path& file, std::int64_t maxPixels);
};

}  // namespace pelmar
