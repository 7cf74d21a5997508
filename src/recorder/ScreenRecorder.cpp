/*
 * Binds each of the recorder's outside services to the real platform, and answers questions about
 * the take in progress without changing it. The services are plain functions that report failure
 * as a value, so a recorder can be built with others in their place. The questions go through
 * `take_` and its capture, and fall back to zero, an empty list or nothing while either is absent.
 * `terminate` resets `take_` before the package is finished, so these answers end when finishing
 * begins, not when the result is delivered.
 */
#include "recorder/ScreenRecorder.h"

// The recorder's services and what it tells of the running take. Starting
// a take is in ScreenRecorderStart.cpp, the running take in
// ScreenRecorderRunning.cpp, stopping, failing and finishing its package in
// ScreenRecorderFinish.cpp; ScreenRecorderTake.h holds what a take is.

#include "platform/GlobalInput.h"
#include "platform/PointerQuery.h"
#include "platform/core/Modules.h"
#include "recorder/ScreenRecorderTake.h"
#include "shell/core/CaptureLibrary.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace pelmar {

namespace {

// Left, middle, right, back and forward; 4 to 7 are the wheel's notches.
bool isClickButton(int button) { return (button >= 1 && button <= 3) || button == 8 || button == 9; }

}  // namespace

RecorderServices RecorderServices::system() {
    RecorderServices s;
    s.makeStream = [] { return ScreenStream::create(); };
    s.makeVideoTrack = [](const VideoTrackSettings& settings)
        -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
        // A module that cannot be had becomes an ordinary PlatformError with code 0 and the
        // module's own message, so callers handle it like a failed track.
        auto media = module<RecordMediaModule>();
        if (!media) return std::unexpected(PlatformError{PlatformError::Domain::ffmpeg, 0, media.error(), {}, nullptr});
        return (*media)->createVideoTrack(settings);
    };
    s.readableLength = [](int fd) -> std::expected<MediaTime, PlatformError> {
        auto media = module<RecordMediaModule>();
        if (!media) return std::unexpected(PlatformError{PlatformError::Domain::ffmpeg, 0, media.error(), {}, nullptr});
        return (*media)->readableLength(fd);
    };
    s.freeSpace = [](const fs::path& path) -> std::expected<std::uint64_t, PlatformError> {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(PlatformError::posix(errno));
        // Counts the blocks open to ordinary users, in units of f_frsize, both widened first so
        // that the product is 64-bit: 250,000 blocks of 4,096 bytes give 1,024,000,000.
        return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
    };
    // Opened at the first question, closed with the recorder that asked it
    // (every copy of these services shares it). Without it, the GUI's.
    struct Pointer {
        bool tried = false;
        std::unique_ptr<PointerReader> reader;
    };
    s.pointer = [own = std::make_shared<Pointer>()] {
        // `tried` is set before the opening, so a failed open is not repeated at each of the 60
        // questions a second.
        if (!std::exchange(own->tried, true)) own->reader = PointerReader::open();
        if (own->reader)
            if (const std::optional<QPoint> at = own->reader->devicePosition()) return *at;
        // Also reached when an open reader has no position for this one question.
        return queryPointer().devicePosition;
    };
    // The qualification is needed: inside this struct the bare name finds the member
    // `windowFrame`, not the free function.
    s.windowFrame = [](quint32 window) { return pelmar::windowFrame(window); };
    s.screens = [] { return Screens::shared().all(); };
    s.library = [] { return Capture::libraryFolder(); };
    s.recordMicrophone = [](const QString& id, Microphones::BlockHandler block, Microphones::EndHandler ended) {
        return Microphones::shared().record(id, std::chrono::milliseconds(20), std::move(block), std::move(ended));
    };
    s.makeSoundTrack = [](const SoundTrackSettings& settings) -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
        auto media = module<RecordMediaModule>();
        if (!media) return std::unexpected(PlatformError{PlatformError::Domain::ffmpeg, 0, media.error(), {}, nullptr});
        return (*media)->createSoundTrack(settings);
    };
    s.watchCamera = [](const QString& id, CameraFeeds::FrameHandler frame, CameraFeeds::EndHandler ended) {
        return CameraFeeds::shared().subscribe(id, std::move(frame), std::move(ended));
    };
    s.watchPresses = [](bool keys, RecorderServices::Pressed pressed) -> std::unique_ptr<QObject> {
        // Parent of the watches below: deleting this one object deletes them too, which ends both.
        auto tokens = std::make_unique<QObject>();
        GlobalInput& input = GlobalInput::shared();
        input.watchButtons([pressed](const PointerButton& b) {
                 if (b.pressed && isClickButton(b.button)) pressed(false, b.position);
             }).release()->setParent(tokens.get());
        // Without `keys` no key watch is made at all; with it, only the fact of a press is passed
        // on, not which key.
        if (keys)
            input.watchKeys([pressed](const KeyDown&) { pressed(true, std::nullopt); })
                .release()
                ->setParent(tokens.get());
        return tokens;
    };
    return s;
}

SCScreenRecorder::SCScreenRecorder(RecorderServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

SCScreenRecorder::~SCScreenRecorder() {
    // A take still running is kept as far as it went: its journal lets the
    // next start finish it.
    if (take_) {
        removeTracking(*take_);
        // Only a take not yet being finished gets here; one handed to `terminate` has left `take_`
        // and completes on the queue. The sources stop before the writers are cancelled.
        std::shared_ptr<Capture> capture = take_->capture;
        if (capture) queue_.run([capture] {
            capture->stopCapture();
            capture->cancelWriters();
        });
    }
}

double SCScreenRecorder::elapsed() const {
    // The length at which the last take ended, set by `terminate`; 0 before the first.
    if (!take_) return lastElapsed_;
    return seconds(take_->timeline->outputTime(hostNow()));
}

// The mute state belongs to the recorder, not the take, so this works with no take running. The
// time goes with the flag because the microphone's thread reads it separately, block by block.
void SCScreenRecorder::setMicMuted(bool muted) { isMicMuted_->set(muted, hostNow()); }

TrackWriter::Counts SCScreenRecorder::cameraCounts() const {
    const TrackWriter* camera = take_ && take_->capture ? take_->capture->cameraWriter.load() : nullptr;
    return camera ? camera->counts() : TrackWriter::Counts{};
}

QList<CursorSample> SCScreenRecorder::cursor() const { return take_ ? take_->cursor : QList<CursorSample>{}; }

// Nothing once finishing has begun, though the folder is still being worked on.
std::optional<fs::path> SCScreenRecorder::packageFolder() const {
    if (!take_) return std::nullopt;
    return take_->folder;
}

std::int64_t SCScreenRecorder::framesWritten() const {
    if (!take_ || !take_->capture) return 0;
    const TrackWriter* screen = take_->capture->screenWriter.load();
    return screen ? screen->counts().written : 0;
}

std::int64_t SCScreenRecorder::droppedFrames() const {
    if (!take_ || !take_->capture) return 0;
    const Capture& c = *take_->capture;
    const TrackWriter* screen = c.screenWriter.load();
    const ScreenStream* stream = c.liveStream.load();
    // Adds two separate losses: 3 pictures dropped by the writer and 2 skipped by the stream give
    // 5. Either part counts as 0 while its pointer is null.
    return (screen ? screen->counts().dropped : 0) + (stream ? stream->skipped() : 0);
}

// `shortOf` names the error for too little space, so one check serves different limits. Exactly
// `bytes` free is enough: with a limit of 500,000,000, one byte less fails. When the free space
// cannot be read, that error is returned instead.
std::expected<void, RecorderError> SCScreenRecorder::requireFreeSpace(const fs::path& folder, std::uint64_t bytes,
                                                                      RecorderError::Kind shortOf) const {
    std::expected<std::uint64_t, PlatformError> free = services_.freeSpace(folder);
    if (!free) return std::unexpected(classify(free.error()));
    if (*free < bytes) return std::unexpected(RecorderError::of(shortOf));
    return {};
}

}  // namespace pelmar
