#pragma once

#include "design/core/VideoClip.h"
#include "shell/core/ImageFiles.h"

#include <QImage>
#include <QString>
#include <expected>
#include <optional>

namespace pelmar {

// One open clip of the module; made by openClip, given back to closeClip.
struct VideoClip;

// Movie frames with FFmpeg, loaded on first use (see platform/core/Modules.h).
struct VideoModule {
    static constexpr const char* name = "video";
    static constexpr int version = 2;

    // The first picture of the best video stream of the open regular file
    // `fd`, upright and in its display proportions, fitted into a `box` by
    // `box` square; nothing when the file yields none by `deadline`.
    std::optional<QImage> (*firstFrame)(int fd, int box, Capture::Deadline deadline);

    // A clip for playing: MP4 or QuickTime only, its picture within the
    // pixel limit. The error says why it cannot be played.
    std::expected<VideoClip*, QString> (*openClip)(const ClipSource& source, const ClipScale& scale);
    // Display size (before scaling) and duration in seconds (0: unknown).
    QSize (*clipSize)(const VideoClip* clip);
    double (*clipDuration)(const VideoClip* clip);
    // The next picture in presentation order; nothing at the end or on damage.
    std::optional<ClipFrame> (*readClipFrame)(VideoClip* clip);
    // The next picture read is the one on show at `seconds`.
    bool (*seekClip)(VideoClip* clip, double seconds);
    void (*closeClip)(VideoClip* clip);
};

}  // namespace pelmar
