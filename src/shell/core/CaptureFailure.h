#pragma once

#include "platform/core/ScreenAccess.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace pelmar::Capture {

enum class Failure { tooSmall, noDisplay, encode, noAccess };

// The sentence shown to the user for a failure. A refused capture names why
// it was refused in this session.
QString describe(Failure failure);
QString describe(ScreenDenial denial);

// A capture error: one of ours, or the grabber's own description passed on.
// With a failure of ours, `serviceMessage` is the system's reason (a sentence,
// "No space left on device."), said after our own sentence.
struct CaptureError {
    std::optional<Failure> failure;
    QString serviceMessage;

    QString message() const {
        if (!failure) return serviceMessage;
        return serviceMessage.isEmpty() ? describe(*failure) : describe(*failure) + u' ' + serviceMessage;
    }
    bool operator==(const CaptureError&) const = default;
};

// The preferred file extension for a block of image bytes ("png", "jpeg", …).
std::optional<QString> imageExtension(const QByteArray& data);

}  // namespace pelmar::Capture
