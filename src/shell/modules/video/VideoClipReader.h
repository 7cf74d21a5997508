#pragma once

// The clip reader of the video module: frames of an MP4 or QuickTime movie
// in presentation order, from memory or from an open descriptor, with seeks.
#include "design/core/VideoClip.h"

#include <QSize>
#include <QString>
#include <expected>
#include <optional>

namespace pelmar {
struct VideoClip;
}

namespace pelmar::video {

std::expected<VideoClip*, QString> openClip(const ClipSource& source, const ClipScale& scale);
QSize clipSize(const VideoClip* clip);
double clipDuration(const VideoClip* clip);
std::optional<ClipFrame> readClipFrame(VideoClip* clip);
bool seekClip(VideoClip* clip, double seconds);
void closeClip(VideoClip* clip);

}  // namespace pelmar::video
