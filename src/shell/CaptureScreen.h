#pragma once

#include "platform/Screens.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>
#include <expected>
#include <optional>

namespace pelmar::Capture {

enum class Failure { tooSmall, noDisplay, encode, noAccess };

// The sentence shown to the user for a failure.
QString describe(Failure failure);

// A capture error: one of ours, or the grabber's own description passed on.
struct CaptureError {
    std::optional<Failure> failure;
    QString serviceMessage;

    QString message() const { return failure ? describe(*failure) : serviceMessage; }
    bool operator==(const CaptureError&) const = default;
};

// Both block while the grabber works; they keep no state and may run on any
// thread (callers run them off the main thread).
std::expected<QImage, CaptureError> fullScreen(const ScreenInfo& screen);
// `rect` is in screen space (bottom-left origin of the primary screen, y up, points).
std::expected<QImage, CaptureError> region(const QRectF& rect);

// The preferred file extension for a block of image bytes ("png", "jpeg", …).
std::optional<QString> imageExtension(const QByteArray& data);

}  // namespace pelmar::Capture
