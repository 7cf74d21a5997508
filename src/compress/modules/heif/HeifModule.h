#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelmar {

// HEIF containers (HEIC photos, AVIF) through libheif, which Qt cannot read;
// loaded on first use (see platform/core/Modules.h).
struct HeifModule {
    static constexpr const char* name = "heif";
    static constexpr int version = 3;

    // Whether `head` (the first bytes of a file, 12 or more) begins a HEIF
    // file that libheif reads.
    bool (*isHeif)(QByteArrayView head);
    // The primary image with its rotation and mirroring applied, carrying its
    // colour space; nothing when unreadable or larger than `maxPixels`.
    // `reserve` is told the bytes the decode takes before it allocates them
    // (it may wait for room).
    std::optional<QImage> (*decode)(const std::filesystem::path& file, std::int64_t maxPixels,
                                    void (*reserve)(std::int64_t bytes));
    // The image as HEIC bytes (HEVC through x265) at `quality` (0…100),
    // its transparency kept; nothing when the encoder fails.
    std::optional<QByteArray> (*encode)(const QImage& image, int quality);
};

}  // namespace pelmar
