#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/TranscodeJob.h"

#include <stop_token>

namespace pelmar::media {

// Runs the job; true when a complete file was written.
bool transcode(const Capture::TranscodeJob& job, const Capture::Progress& progress, std::stop_token stop);

}  // namespace pelmar::media
