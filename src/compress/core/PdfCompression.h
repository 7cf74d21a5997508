#pragma once

#include "compress/core/CompressionResult.h"
#include "shell/core/CompressionServices.h"

#include <optional>

namespace pelmar::Capture {

// A smaller copy of a PDF document in a scratch file. Documents are not
// compressed yet: always nothing.
std::optional<CompressionResult> compressPDF(const std::filesystem::path& file, CompressionLevel level,
                                             const Progress& progress);

}  // namespace pelmar::Capture
