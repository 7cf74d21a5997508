#pragma once

#include <QImage>
#include <filesystem>
#include <optional>

namespace pelmar {

// Movie frames with FFmpeg, loaded on first use (see platform/core/Modules.h).
struct VideoModule {
    static constexpr const char* name = "video";
    static constexpr int version = 1;

    // The first picture of the best video stream, upright and in its display
    // proportions, fitted into a `box` by `box` square; nothing when the file
    // yields none.
    std::optional<QImage> (*firstFrame)(const std::filesystem::path& file, int box);
};

}  // namespace pelmar
