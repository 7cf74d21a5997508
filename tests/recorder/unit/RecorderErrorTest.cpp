// The engine's errors: every sentence, how platform errors are sorted into
// the engine's cases, and the detailed description of a platform error.
#include "recorder/core/RecorderError.h"

#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace pelmar::test {
namespace {

using Kind = RecorderError::Kind;

// The one cause used for all sentences that end in a platform error, so a single expected text
// serves them.
PlatformError ioError() { return PlatformError::posix(EIO); }

// Errors with a cause put the platform's description and its domain and code after the colon.
// Errors that name a device insert the given word as it is, so callers choose the wording, as with
// "microphone or camera".
TEST(RecorderErrors, SentencesNameTheirCase) {
    // The description is the system's text for EIO, whose number is 5 on Linux.
    const QString io = QStringLiteral("Input/output error (POSIX 5)");
    const struct {
        RecorderError error;
        QString sentence;
    } kSentenceCases[] = {
        {RecorderError::deviceUnavailable(QStringLiteral("microphone or camera")),
         QStringLiteral("The selected microphone or camera is not available.")},
        {RecorderError::deviceFailed(QStringLiteral("camera"), ioError()),
         QStringLiteral("The camera could not be opened: ") + io},
        {RecorderError::captureFailed(ioError()), QStringLiteral("Screen capture could not start: ") + io},
        {RecorderError::captureStopped(ioError()), QStringLiteral("Screen capture stopped: ") + io},
        {RecorderError::noSamples(QStringLiteral("camera")), QStringLiteral("Nothing was captured for the camera.")},
        {RecorderError::writerFailed(ioError()), QStringLiteral("Writing the recording failed: ") + io},
        {RecorderError::of(Kind::sourceUnavailable), QStringLiteral("The screen or window to record is no longer available.")},
        {RecorderError::of(Kind::alreadyRecording), QStringLiteral("A recording is already running.")},
        {RecorderError::of(Kind::notRecording), QStringLiteral("No recording is running.")},
        {RecorderError::of(Kind::notEnoughDiskSpace), QStringLiteral("Not enough free disk space to start a recording.")},
        {RecorderError::of(Kind::diskFull), QStringLiteral("The disk is full. The recording was stopped.")},
        {RecorderError::of(Kind::windowClosed),
         QStringLiteral("The recorded window was closed. The recording was stopped.")},
        {RecorderError::of(Kind::windowMoved),
         QStringLiteral("The recorded window was moved or resized. The recording was stopped.")},
        {RecorderError::permissionDenied(QStringLiteral("camera")),
         QStringLiteral("pelmar cannot use the camera. This account cannot open the camera device: add it to the "
                        "\"video\" group, then log in again.")},
        {RecorderError::permissionDenied(QStringLiteral("microphone")),
         QStringLiteral("pelmar cannot use the microphone. The sound server refused to let pelmar record from it.")},
    };
    // The rows carry no names: a mismatch prints both sentences, which is enough to find the row.
    for (const auto& c : kSentenceCases) EXPECT_EQ(c.error.description(), c.sentence);
    // The screen's reason is the one this session has (no display, Wayland).
    EXPECT_TRUE(RecorderError::permissionDenied(QStringLiteral("screen"))
                    .description()
                    .startsWith(QStringLiteral("pelmar cannot use the screen. pelmar cannot capture the screen")));
}

// The domain is looked at together with the code, and a cause further down can decide the kind.
// What is not a full disk becomes a writer failure for POSIX, FFmpeg and PulseAudio errors, and a
// capture failure for X11 errors.
TEST(RecorderErrors, ClassifySortsPlatformErrors) {
    // Takes the outer error by value and hangs the inner one under it, so the shared ffmpegIo
    // stays without a cause and can serve in a row of its own.
    auto under = [](PlatformError top, PlatformError below) {
        top.underlying = std::make_shared<const PlatformError>(std::move(below));
        return top;
    };
    // FFmpeg gives system errors as the negated errno, here -5. On its own this error is a writer
    // failure; with ENOSPC underneath, the same error counts as a full disk.
    const PlatformError ffmpegIo{PlatformError::Domain::ffmpeg, AVERROR(EIO), QStringLiteral("I/O error"), {}, nullptr};
    const struct {
        PlatformError error;
        Kind kind;
    } kClassifyCases[] = {
        {PlatformError::posix(ENOSPC), Kind::diskFull},
        {PlatformError::posix(EDQUOT), Kind::diskFull},
        {PlatformError::posix(EFBIG), Kind::diskFull},  // a file-size limit stands for a full disk
        {{PlatformError::Domain::ffmpeg, AVERROR(ENOSPC), QStringLiteral("No space"), {}, nullptr}, Kind::diskFull},
        {under(ffmpegIo, PlatformError::posix(ENOSPC)), Kind::diskFull},
        {PlatformError::posix(ENOENT), Kind::writerFailed},
        {ffmpegIo, Kind::writerFailed},
        {{PlatformError::Domain::pulseAudio, 28, QStringLiteral("x"), {}, nullptr}, Kind::writerFailed},
        {{PlatformError::Domain::x11, 8, QStringLiteral("BadMatch"), {}, nullptr}, Kind::captureFailed},
    };
    // The number 28 is ENOSPC in the POSIX domain, but the PulseAudio row with 28 must not be read
    // as a full disk.
    for (const auto& c : kClassifyCases) EXPECT_EQ(classify(c.error).kind, c.kind) << c.error.description.toStdString();
    // A writer failure keeps the platform error for its sentence.
    EXPECT_EQ(classify(ffmpegIo).cause, ffmpegIo);
    // The engine's own errors stay as they are.
    EXPECT_EQ(classify(RecorderError::of(Kind::notEnoughDiskSpace)).kind, Kind::notEnoughDiskSpace);
}

// The parts follow in a fixed order: the sentence, the domain with its code, the reason, then the
// cause. The first reason, "movie failed.", is a piece of "Writing the movie failed." and is
// therefore dropped.
TEST(RecorderErrors, DetailedDescription) {
    PlatformError e{PlatformError::Domain::ffmpeg, -5, QStringLiteral("Writing the movie failed."),
                    QStringLiteral("movie failed."), nullptr};
    // A reason the sentence already holds is not repeated.
    EXPECT_EQ(detailedDescription(e), QStringLiteral("Writing the movie failed. (FFmpeg -5)"));
    // This text does not occur in the sentence, so it is now added after the code.
    e.reason = QStringLiteral("While finishing.");
    // The cause is described by the same pattern with its own domain and code, which is why the
    // expected text ends in POSIX 28 while FFmpeg -5 stays with the outer error.
    e.underlying = std::make_shared<const PlatformError>(PlatformError::posix(ENOSPC));
    EXPECT_EQ(detailedDescription(e), QStringLiteral("Writing the movie failed. (FFmpeg -5) While finishing., caused "
                                                     "by No space left on device (POSIX 28)"));
    // Without a code of its own, none is shown.
    EXPECT_EQ(detailedDescription({PlatformError::Domain::x11, 0, QStringLiteral("Lost."), {}, nullptr}),
              QStringLiteral("Lost. (X11)"));
}

}  // namespace
}  // namespace pelmar::test
