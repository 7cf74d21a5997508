#pragma once

#include <filesystem>
#include <optional>

namespace pelmar {

// The number of images in the GIF file at `file`, counting no further than
// `stopAt`; nothing when the file is not a readable GIF. Reads only the
// block structure, never decodes pixels.
std::optional<int> gifImageCount(const std::filesystem::path& file, int stopAt);

}  // namespace pelmar
