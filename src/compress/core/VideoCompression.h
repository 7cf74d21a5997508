#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/TranscodeJob.h"
#include "shell/core/CompressionServices.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace pelmar::Capture {

// The size and average bit rate of a re-encoded movie.
struct VideoOutput {
    int width = 0, height = 0;  // even, at least 2
    std::int64_t bitRate = 0;   // bits per second, at least 250,000
    bool operator==(const VideoOutput&) const = default;
};

// The output for a source picture of `width` x `height` (stored
// orientation) with its estimated data rate and frame rate (0 when unknown)
// at `level`: the longer side capped at the level's limit, each side rounded
// to an even number (halves away from zero), and the source's rate scaled by
// the pixel ratio and the level's factor, or 0.1 bit per pixel and frame
// when the rate is unknown.
VideoOutput videoOutput(double width, double height, float dataRate, float frameRate, CompressionLevel level);

// The transcoding job of `encodeVideo`; nothing when the input has no
// video or no duration.
std::optional<TranscodeJob> videoJob(const std::filesystem::path& input, CompressionLevel level,
                                     const std::filesystem::path& output);

// Re-encodes the movie as H.264 (libx264, High profile, yuv420p) in an MP4
// file with its index first, at the level's size and bit rate, with its
// first sound track as AAC at the level's rate; the source's timestamps and
// rotation are kept. True when `output` was completed.
bool encodeVideo(const std::filesystem::path& input, CompressionLevel level, const std::filesystem::path& output,
                 const Progress& progress = {}, std::stop_token stop = {});

// Whether both files have durations less than half a second apart (the
// first one above 0).
bool sameLength(const std::filesystem::path& first, const std::filesystem::path& second);

// The keep rule of movies and sound: a `written` output that is not empty,
// smaller than the input (or the input's size unknown) and of the same
// length; otherwise its scratch folder is removed.
std::optional<CompressionResult> keepSmallerOfSameLength(bool written, const std::filesystem::path& output,
                                                        const std::filesystem::path& input);

// The engine's video road: a smaller movie of the same length as
// "<stem>-compressed.mp4" in a scratch folder, or nothing (and no folder).
std::optional<CompressionResult> compressVideo(const std::filesystem::path& input, CompressionLevel level,
                                               const Progress& progress = {}, std::stop_token stop = {});

}  // namespace pelmar::Capture
