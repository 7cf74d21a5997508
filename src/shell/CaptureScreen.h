#pragma once

#include "platform/Screens.h"
#include "shell/core/CaptureFailure.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <expected>
#include <optional>

namespace pelmar::Capture {

// Both block while the grabber works; they keep no state and may run on any
// thread (callers run them off the main thread).
std::expected<QImage, CaptureError> fullScreen(const ScreenInfo& screen);
// `rect` is in screen space (bottom-left origin of the primary screen, y up, points).
std::expected<QImage, CaptureError> region(const QRectF& rect);

}  // namespace pelmar::Capture
