/*
 * Turns library and system failures into the recorder's own errors and those into sentences for
 * the user. classify() picks the kind from the error's domain and code, and description() words
 * it, adding the text of detailedDescription() for kinds that carry a cause. The helpers above
 * them name domains, explain refusals and recognise a full disk.
 */
#include "recorder/core/RecorderError.h"

#include "shell/core/CaptureFailure.h"

#include <cerrno>

namespace pelmar {

namespace {

QString domainName(PlatformError::Domain domain) {
    switch (domain) {
    case PlatformError::Domain::posix: return QStringLiteral("POSIX");
    case PlatformError::Domain::ffmpeg: return QStringLiteral("FFmpeg");
    case PlatformError::Domain::x11: return QStringLiteral("X11");
    case PlatformError::Domain::pulseAudio: return QStringLiteral("PulseAudio");
    }
    return {};
}

// Code 0 means the failure came without a code of its own.
QString withCode(const PlatformError& e) {
    if (e.code == 0) return e.description + QStringLiteral(" (") + domainName(e.domain) + u')';
    return e.description + QStringLiteral(" (") + domainName(e.domain) + u' ' + QString::number(e.code) + u')';
}

// Why a facility cannot be used here, after "pelmar cannot use the <label>.".
QString deniedBecause(const QString& label) {
    // These strings must match the names given to RecorderError::permissionDenied exactly; any
    // other label gets the explanation for the screen.
    if (label == QLatin1String("microphone"))
        return QStringLiteral("The sound server refused to let pelmar record from it.");
    if (label == QLatin1String("camera"))
        return QStringLiteral(
            "This account cannot open the camera device: add it to the \"video\" group, then log in again.");
    return Capture::describe(screenDenial());
}

// errno values that mean the file cannot grow: the disk or the quota is
// full, or the file has reached the largest size allowed for it.
bool isNoSpace(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

// Codes are compared only within domains that carry errno values, since the same number means
// something else in X11 or PulseAudio. ENOSPC is 28 on Linux, so FFmpeg reports it as -28, which
// is negated before the test; FFmpeg's own tags, such as end of file, are negative too but match
// none of the three.
bool meansNoSpace(const PlatformError& e) {
    switch (e.domain) {
    case PlatformError::Domain::posix: return isNoSpace(e.code);
    case PlatformError::Domain::ffmpeg: return e.code < 0 && isNoSpace(-e.code);  // AVERROR(errno) is -errno
    default: return false;
    }
}

}  // namespace

QString detailedDescription(const PlatformError& error) {
    QString text = withCode(error);
    // The search covers the sentence together with its domain and code, and is case-sensitive.
    if (!error.reason.isEmpty() && !text.contains(error.reason)) text += u' ' + error.reason;
    // Goes one level down only: the underlying error's own reason, and whatever lies beneath it,
    // are left out.
    if (error.underlying) text += QStringLiteral(", caused by ") + withCode(*error.underlying);
    return text;
}

QString RecorderError::description() const {
    // Stays empty without a cause, so a kind that expects one then ends after its colon.
    const QString detail = cause ? detailedDescription(*cause) : QString();
    switch (kind) {
    // The name serves twice: as a word in the sentence and as the key that selects the explanation
    // after it.
    case Kind::permissionDenied: return QStringLiteral("pelmar cannot use the ") + name + QStringLiteral(". ") + deniedBecause(name);
    case Kind::deviceUnavailable: return QStringLiteral("The selected ") + name + QStringLiteral(" is not available.");
    case Kind::deviceFailed: return QStringLiteral("The ") + name + QStringLiteral(" could not be opened: ") + detail;
    case Kind::captureFailed: return QStringLiteral("Screen capture could not start: ") + detail;
    case Kind::captureStopped: return QStringLiteral("Screen capture stopped: ") + detail;
    case Kind::noSamples: return QStringLiteral("Nothing was captured for the ") + name + u'.';
    case Kind::writerFailed: return QStringLiteral("Writing the recording failed: ") + detail;
    case Kind::sourceUnavailable: return QStringLiteral("The screen or window to record is no longer available.");
    case Kind::alreadyRecording: return QStringLiteral("A recording is already running.");
    case Kind::notRecording: return QStringLiteral("No recording is running.");
    case Kind::notEnoughDiskSpace: return QStringLiteral("Not enough free disk space to start a recording.");
    case Kind::diskFull: return QStringLiteral("The disk is full. The recording was stopped.");
    case Kind::windowClosed: return QStringLiteral("The recorded window was closed. The recording was stopped.");
    case Kind::windowMoved:
        return QStringLiteral("The recorded window was moved or resized. The recording was stopped.");
    }
    return {};
}

RecorderError classify(const PlatformError& error) {
    // Tested before the disk check, so an X error stays captureFailed even when the error beneath
    // it reports a full disk.
    if (error.domain == PlatformError::Domain::x11) return RecorderError::captureFailed(error);
    // The error beneath is checked as well, because the outer one may carry a general code while
    // the errno sits below it. The cause is dropped here, as the sentence for diskFull doesn't use
    // it.
    if (meansNoSpace(error) || (error.underlying && meansNoSpace(*error.underlying)))
        return RecorderError::of(RecorderError::Kind::diskFull);
    return RecorderError::writerFailed(error);
}

namespace RecordingPermissions {
void openSettings(Pane) {}
}  // namespace RecordingPermissions

}  // namespace pelmar
