#pragma once

#include "platform/Screens.h"
#include "shell/core/CaptureFailure.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace pelmar::Capture {

// A still picture of the screens, one part per screen with the rectangle it
// covers (X root device pixels): what the region picker dims when nothing
// composites its windows over the live screen.
struct FrozenScreen {
    std::vector<std::pair<QRect, QImage>> parts;
};

// Both block while the grabber works; they keep no state and may run on any
// thread (callers run them off the main thread). Every rectangle is first
// clipped to the screens: only the part that some screen shows is captured,
// and nothing at all is "too small". No picture is larger than a fixed
// budget of four times the largest screen.
std::expected<QImage, CaptureError> fullScreen(const ScreenInfo& screen);
// `rect` is in screen space (bottom-left origin of the primary screen, y up,
// points). With `seen`, the rectangle is cut from that still picture instead
// of the live screen.
std::expected<QImage, CaptureError> region(const QRectF& rect, const FrozenScreen* seen = nullptr);

// The pixel budget of one capture for these screens.
qint64 pixelBudget(const std::vector<ScreenInfo>& screens);

}  // namespace pelmar::Capture
