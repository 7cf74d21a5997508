#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/MediaInfo.h"
#include "compress/core/TranscodeJob.h"

#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

// The engine's way to FFmpeg: the media module, opened on first use. Every
// call answers "nothing" or false when the module is missing.
namespace pelmar::Capture {

// The file's streams and duration; nothing when it is not a media file (its
// format only guessed from the name counts as not one).
std::optional<MediaInfo> probeMedia(const std::filesystem::path& file);

// Re-encodes or copies the job's tracks into its output and answers whether
// the file was completed. Progress follows the first track's timestamps up
// to 0.99. A stop or a failure gives false and may leave a partial output,
// which the caller removes.
bool transcode(const TranscodeJob& job, const Progress& progress, std::stop_token stop);

// The channel count of the file's first sound track as the encoders take
// it: 1 or 2, and 2 when anything is in the way.
int channelCount(const std::filesystem::path& file);

// For each time, in order, the picture of the first video track shown at
// that time, upright and fitted into the request's box.
bool movieFrames(const std::filesystem::path& file, const FrameRequest& request,
                 const std::function<void(int position, const QImage& picture)>& sink, std::stop_token stop);

// Removes the scratch folder of an output that is not kept, with everything
// in it. Errors are ignored.
void removeScratchFolder(const std::filesystem::path& output);

}  // namespace pelmar::Capture
