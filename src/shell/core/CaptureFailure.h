#pragma once

#include "platform/core/ScreenAccess.h"

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>
#include <utility>

namespace pelmar::Capture {

// `unwritableLibrary`: the library folder itself cannot take a new file (it
// is a plain file, a link loop, read-only); `notWritten`: writing the file
// into it failed (a full disk). Both name the folder.
enum class Failure { tooSmall, noDisplay, encode, noAccess, unwritableLibrary, notWritten };

// The sentence shown to the user for a failure. A refused capture names why
// it was refused in this session; `folder` is the folder a write failed in.
QString describe(Failure failure, const std::filesystem::path& folder = {});
QString describe(ScreenDenial denial);

// Which of the two write failures the system's error number means.
Failure writeFailure(int error);

// A capture error: one of ours, or the grabber's own description passed on.
// With a failure of ours, `serviceMessage` is the system's reason (a sentence,
// "No space left on device."), said after our own sentence.
struct CaptureError {
    CaptureError() = default;
    CaptureError(std::optional<Failure> failure, QString serviceMessage, std::filesystem::path folder = {})
        : failure(failure), serviceMessage(std::move(serviceMessage)), folder(std::move(folder)) {}

    std::optional<Failure> failure;
    QString serviceMessage;
    std::filesystem::path folder;  // where a write failed

    QString message() const {
        if (!failure) return serviceMessage;
        const QString own = describe(*failure, folder);
        return serviceMessage.isEmpty() ? own : own + u' ' + serviceMessage;
    }
    bool operator==(const CaptureError&) const = default;
};

// The preferred file extension for a block of image bytes ("png", "jpeg", …).
std::optional<QString> imageExtension(const QByteArray& data);

}  // namespace pelmar::Capture
