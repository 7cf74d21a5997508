#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/MediaInfo.h"
#include "compress/core/TranscodeJob.h"

#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace pelmar {

// Movies and sound through FFmpeg (demuxers, decoders, libx264, aac,
// swscale, swresample, muxers), loaded on first use (see
// platform/core/Modules.h). Inputs are read through the "file" protocol only,
// and a file whose format is only guessed (probe score 25 or less) is
// refused.
struct MediaModule {
    static constexpr const char* name = "media";
    static constexpr int version = 1;

    // The file's streams and duration; nothing when it is not a media file.
    std::optional<Capture::MediaInfo> (*probe)(const std::filesystem::path& file);

    // Runs the job and answers whether a complete file was written. The
    // calling thread reads the source; each track decodes on a worker thread
    // of its own, fed through a bounded queue, and encodes on another behind
    // it. Stopping or a failure ends the run with false; a partial output may
    // remain, which the caller removes.
    bool (*transcode)(const Capture::TranscodeJob& job, const Capture::Progress& progress, std::stop_token stop);

    // For each requested time, in order, the last picture of the first video
    // stream shown at or before it (the first picture for times before it),
    // upright, fitted into the box; `sink` gets the time's position and the
    // picture. False when the file cannot be read or the stop was requested.
    bool (*frames)(const std::filesystem::path& file, const Capture::FrameRequest& request,
                   const std::function<void(int position, const QImage& picture)>& sink, std::stop_token stop);
};

}  // namespace pelmar
