#pragma once

#include "compress/core/CompressionFailure.h"
#include "compress/core/CompressionResult.h"
#include "compress/core/EnginePool.h"
#include "shell/core/CompressionServices.h"

#include <QFuture>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace pelmar::Capture {

// The engine's one entry: classifies the file and runs the compressor of its
// kind on the engine's threads. The future holds a smaller scratch copy, or
// nothing (no kind, no compressor for the kind yet, a failure, no gain, or a
// stop requested). Never throws; the input is never modified. A failure
// (not a lack of gain) is explained in `failure` when one is given.
QFuture<std::optional<CompressionResult>> compressAny(const std::filesystem::path& file, CompressionLevel level,
                                                      Progress progress = {}, std::stop_token stop = {},
                                                      TaskPriority priority = TaskPriority::userInitiated,
                                                      FailureNote failure = {});

// The candidate as a result when it is not empty and smaller than the
// original (or the original's size is unknown); otherwise it is deleted.
std::optional<CompressionResult> keepIfSmaller(const std::filesystem::path& candidate,
                                               const std::filesystem::path& original);

// The files to work on from dropped files and folders, at most `limit`: a
// regular file as given; a folder's regular files (never through links,
// hidden entries and the insides of ".pelmarproj" packages skipped) in byte
// order of their paths at the folder's place. Anything else is skipped.
std::vector<std::filesystem::path> expand(const std::vector<std::filesystem::path>& urls, std::size_t limit);

}  // namespace pelmar::Capture
