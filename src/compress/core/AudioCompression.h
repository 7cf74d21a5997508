#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/TranscodeJob.h"
#include "shell/core/CompressionServices.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace pelmar::Capture {

// AAC at the level's sample rate and bit rate for `channels` (1 or 2): the
// stereo rate, halved for mono.
AudioSettings aacSettings(CompressionLevel level, int channels);

// Decodes the first sound track of any sound or movie file and writes it
// with `settings` into a new file of the muxer's format: "ipod" (.m4a, with
// the source's tags and cover picture) or "wav". True when `output` was
// completed.
bool transcodeAudio(const std::filesystem::path& input, const AudioSettings& settings, const std::string& muxer,
                    const std::filesystem::path& output, const Progress& progress = {}, std::stop_token stop = {});

// A smaller AAC copy of the same length as "<stem>-compressed.m4a" in a
// scratch folder, or nothing (and no folder).
std::optional<CompressionResult> compressAudio(const std::filesystem::path& input, CompressionLevel level,
                                               const Progress& progress = {}, std::stop_token stop = {});

}  // namespace pelmar::Capture
