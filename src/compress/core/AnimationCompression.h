#pragma once

#include "compress/core/CompressionResult.h"
#include "shell/core/CompressionServices.h"

#include <optional>

namespace pelmar::Capture {

// An animated GIF written again by our encoder as <stem>-compressed.gif:
// frames larger than the level's limit (800 pixels at balanced, 480 at
// strong) are scaled down, and at strong every other frame of an animation
// of 9 frames or more goes while the others are shown twice as long. Kept
// when smaller. A file of fewer than two frames takes the still-image road.
std::optional<CompressionResult> compressAnimation(const std::filesystem::path& file, CompressionLevel level,
                                                   const Progress& progress);

}  // namespace pelmar::Capture
