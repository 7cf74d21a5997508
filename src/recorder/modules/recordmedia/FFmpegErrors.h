#pragma once

#include "recorder/core/PlatformError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace pelmar::recordmedia {

// FFmpeg's own sentence for one of its error codes.
inline PlatformError ffmpegError(int code, QString reason = {}) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return {PlatformError::Domain::ffmpeg, code, QString::fromUtf8(text), std::move(reason), nullptr};
}

// A request FFmpeg would not take, in our words.
inline PlatformError refused(QString what) {
    return {PlatformError::Domain::ffmpeg, AVERROR(EINVAL), std::move(what), {}, nullptr};
}

}  // namespace pelmar::recordmedia
