#pragma once

#include "recorder/core/PlatformError.h"

#include <QString>
#include <optional>

namespace pelmar {

// Every failure of the recording engine, each with the sentence the
// recording flow shows. (The recording model's RecordingError is another
// type: the failures of reading and writing packages.)
struct RecorderError {
    enum class Kind {
        permissionDenied,   // name: "screen", "microphone" or "camera"
        deviceUnavailable,  // name: "microphone", "camera" or "microphone or camera"
        deviceFailed,       // name: "microphone" or "camera"; cause
        captureFailed,      // cause
        captureStopped,     // cause
        noSamples,          // name: "screen", "microphone" or "camera"
        writerFailed,       // cause
        sourceUnavailable,
        alreadyRecording,
        notRecording,
        notEnoughDiskSpace,
        diskFull,
        windowClosed,
        windowMoved,
    };

    Kind kind = Kind::writerFailed;
    QString name;
    std::optional<PlatformError> cause;

    bool operator==(const RecorderError&) const = default;

    static RecorderError of(Kind kind) { return {kind, {}, std::nullopt}; }
    static RecorderError permissionDenied(QString label) { return {Kind::permissionDenied, std::move(label), {}}; }
    static RecorderError deviceUnavailable(QString name) { return {Kind::deviceUnavailable, std::move(name), {}}; }
    static RecorderError deviceFailed(QString name, PlatformError e) { return {Kind::deviceFailed, std::move(name), std::move(e)}; }
    static RecorderError captureFailed(PlatformError e) { return {Kind::captureFailed, {}, std::move(e)}; }
    static RecorderError captureStopped(PlatformError e) { return {Kind::captureStopped, {}, std::move(e)}; }
    static RecorderError noSamples(QString track) { return {Kind::noSamples, std::move(track), {}}; }
    static RecorderError writerFailed(PlatformError e) { return {Kind::writerFailed, {}, std::move(e)}; }

    // The user-facing sentence.
    QString description() const;
};

// "<sentence> (<domain> <code>)", then the reason when the sentence does not
// hold it already, then ", caused by <sentence> (<domain> <code>)" for the
// error beneath. Domains: "POSIX", "FFmpeg", "X11", "PulseAudio".
QString detailedDescription(const PlatformError& error);

// Sorts a platform error into the engine's cases: a full disk or quota (and
// a file grown past its size limit) is diskFull, whether it comes as an errno,
// as FFmpeg's form of one or as the error beneath; an X error is
// captureFailed; anything else writerFailed. An engine error stays as it is.
RecorderError classify(const PlatformError& error);
inline RecorderError classify(const RecorderError& error) { return error; }

// Where the user would be sent to allow a facility. Linux has no such
// settings pane (a facility is usable or not), so nothing opens.
namespace RecordingPermissions {
enum class Pane { screen, microphone, camera };
void openSettings(Pane pane);
}  // namespace RecordingPermissions

}  // namespace pelmar
