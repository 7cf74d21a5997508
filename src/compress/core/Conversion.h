#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/ConvertTarget.h"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace pelmar::Capture {

// The file in the target's format as "<stem>.<target>" in a new scratch
// folder, with the sizes of source and result; nothing when the source
// already has the target's extension (case ignored), the conversion fails
// or is stopped (its partial output is removed):
// - jpg, png, heic: the first image upright at full size; JPEG at quality
//   90 drawn on white, PNG and HEIC (quality 90) with their transparency;
// - mp4: the streams copied when all are H.264, HEVC, AAC, MP3 or ALAC,
//   otherwise H.264 at constant quality 18 and AAC at 256 kbit/s;
// - gif: the first 20 seconds at 10 pictures a second within 480 x 480,
//   looping for ever;
// - m4a: AAC at 256 kbit/s, 44,100 Hz of the first sound track;
// - wav: 16-bit PCM at 44,100 Hz of the first sound track.
// The input is never modified.
std::optional<CompressionResult> convert(const std::filesystem::path& source, ConvertTarget target,
                                         const Progress& progress = {}, std::stop_token stop = {});

// How many pictures a GIF of a movie lasting `seconds` gets: a tenth of a
// second each over at most its first 20 seconds, at least one.
int gifFrameCount(double seconds);

}  // namespace pelmar::Capture
