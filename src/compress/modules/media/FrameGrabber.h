#pragma once

#include "compress/core/TranscodeJob.h"

#include <QImage>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace pelmar::media {

// See MediaModule::frames.
bool frames(const std::filesystem::path& file, const Capture::FrameRequest& request,
            const std::function<void(int, const QImage&)>& sink, std::stop_token stop);

}  // namespace pelmar::media
