#pragma once

#include "compress/core/CompressionResult.h"
#include "shell/core/CompressionServices.h"

#include <QFuture>
#include <filesystem>
#include <optional>

namespace pelmar::AutoCompress {

// The automatic roads replace a file only for a gain of a quarter or more:
// before > 0 and after ≤ 0.75 × before.
bool worthReplacing(std::int64_t before, std::int64_t after);

// Compresses `file` at utility priority and, when worth it, swaps the result
// in behind a dated backup. The future holds the result at its new place
// (its `url` may have a new extension) or nothing.
QFuture<std::optional<Capture::CompressionResult>> replace(const std::filesystem::path& file, CompressionLevel level);

}  // namespace pelmar::AutoCompress
