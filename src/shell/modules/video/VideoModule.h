#pragma once

#include "shell/core/ImageFiles.h"

#include <QImage>
#include <optional>

namespace pelmar {

// Movie frames with FFmpeg, loaded on first use (see platform/core/Modules.h).
struct VideoModule {
    static constexpr const char* name = "video";
    static constexpr int version = 1;

    // The first picture of the best video stream of the open regular file
    // `fd`, upright and in its display proportions, fitted into a `box` by
    // `box` square; nothing when the file yields none by `deadline`.
    std::optional<QImage> (*firstFrame)(int fd, int box, Capture::Deadline deadline);
};

}  // namespace pelmar
