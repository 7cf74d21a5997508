#pragma once

#include "platform/CaptureDevices.h"
#include "platform/ScreenStream.h"
#include "platform/Screens.h"
#include "platform/core/SerialQueue.h"
#include "recorder/CameraFeeds.h"
#include "recorder/core/PauseTimeline.h"
#include "recorder/core/RecorderError.h"
#include "recorder/core/SoundLevels.h"
#include "recorder/core/TrackSink.h"
#include "recorder/core/TrackWriter.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"
#include "recording-model/core/RecordingOptions.h"
#include "recording-model/core/RecordingSession.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

// The recorder of one take at a time: the screen (one display or one
// window) into "screen.mov", the chosen microphone into "mic.m4a" and the
// chosen camera into "camera.mov", the pointer, clicks and key presses as
// cursor samples, all in a new recording package. Main thread; every callback and
// every completion arrives on the main thread, never inside the call that
// caused it.
class ScreenRecorder {
public:
    using Started = std::function<void(std::expected<void, RecorderError>)>;
    using Stopped = std::function<void(std::expected<RecordingSession, RecorderError>)>;

    virtual ~ScreenRecorder() = default;

    virtual bool isPaused() const = 0;
    // Seconds recorded so far, pauses left out; stands still while paused.
    virtual double elapsed() const = 0;

    // About ten times a second while recording, with elapsed().
    std::function<void(double)> onElapsed;
    // For each microphone buffer, its level 0…1.
    std::function<void(float)> onMicLevel;
    // When a running take fails, once its package is complete (salvaged) or gone.
    std::function<void(const RecorderError&)> onFailure;

    // Mutes the microphone by recording silence; kept across takes.
    virtual bool isMicMuted() const = 0;
    virtual void setMicMuted(bool muted) = 0;

    // Starts a take; `done` once the screen stream and the tracking run, or
    // with why the take could not start (its package then removed).
    virtual void start(const RecordingOptions& options, Started done) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Finishes the take: the session of the completed package. Every call
    // for one take gets the same result, also after a failure.
    virtual void stop(Stopped done) = 0;
};

// What the recorder reaches outside itself, each replaceable by tests.
struct RecorderServices {
    std::function<std::unique_ptr<ScreenStream>()> makeStream;
    std::function<std::expected<std::unique_ptr<TrackSink>, PlatformError>(const VideoTrackSettings&)> makeVideoTrack;
    // How much of an open track file plays.
    std::function<std::expected<MediaTime, PlatformError>(int fd)> readableLength;
    // Bytes free for an ordinary user on the volume of the path.
    std::function<std::expected<std::uint64_t, PlatformError>(const std::filesystem::path&)> freeSpace;
    // The pointer in X root pixels, asked 60 times a second while a take
    // runs and is not paused: every move shows, a program's warps too.
    std::function<QPoint()> pointer;
    // A window's frame in root pixels; nothing once it is gone.
    std::function<std::optional<QRect>(quint32)> windowFrame;
    std::function<std::vector<ScreenInfo>()> screens;
    std::function<std::filesystem::path()> library;
    // Presses anywhere on the desktop while the returned token lives:
    // `pressed(false, where)` for a mouse click (buttons 1–3, 8 and 9; the
    // wheel's notches are no clicks) with the pointer's root pixels when
    // known, `pressed(true, {})` for a key when `keys` is set.
    using Pressed = std::function<void(bool key, std::optional<QPoint> at)>;
    std::function<std::unique_ptr<QObject>(bool keys, Pressed pressed)> watchPresses;

    // The microphone: the sound server's blocks of the source `id` while the
    // token lives (Microphones::record).
    std::function<std::expected<std::unique_ptr<QObject>, CaptureDeviceError>(
        const QString& id, Microphones::BlockHandler block, Microphones::EndHandler ended)>
        recordMicrophone;
    std::function<std::expected<std::unique_ptr<TrackSink>, PlatformError>(const SoundTrackSettings&)> makeSoundTrack;
    // A camera's pictures while the token lives (CameraFeeds).
    std::function<std::expected<CameraFeeds::Subscription, RecorderError>(
        const QString& id, CameraFeeds::FrameHandler frame, CameraFeeds::EndHandler ended)>
        watchCamera;

    // The X11 stream, the recordmedia module, statvfs, the pointer over an X
    // connection of the recorder's own, GlobalInput, the screens, the capture library, the installed
    // microphones and the shared camera feeds.
    static RecorderServices system();
};

class SCScreenRecorder final : public QObject, public ScreenRecorder {
    Q_OBJECT
public:
    // Free space below which a take does not start, and a running one stops.
    static constexpr std::uint64_t startSpace = 500'000'000;
    static constexpr std::uint64_t runningSpace = 150'000'000;

    explicit SCScreenRecorder(RecorderServices services = RecorderServices::system(), QObject* parent = nullptr);
    // Blocks the calling (main) thread: a running take's stream and writers
    // are stopped on the work queue and waited for, then the queue runs
    // what is still queued (a take being finished completes) and its
    // thread is joined.
    ~SCScreenRecorder() override;

    bool isPaused() const override { return isPaused_; }
    double elapsed() const override;
    bool isMicMuted() const override { return isMicMuted_->muted(); }
    void setMicMuted(bool muted) override;

    void start(const RecordingOptions& options, Started done) override;
    void pause() override;
    void resume() override;
    void stop(Stopped done) override;

    // A take exists (starting, recording, or being finished but not yet
    // forgotten).
    bool hasTake() const { return take_ != nullptr; }
    // The package folder of the running take.
    std::optional<std::filesystem::path> packageFolder() const;

    // Ends a running take as the recorder would on its own (a device gone,
    // the disk full): `salvage` keeps what was recorded.
    void fail(const RecorderError& error, bool salvage);

    // Frames of the running take's screen track: taken by its writer, and
    // dropped (its queue was full) or skipped by the stream (every buffer
    // held, or its thread woke too late).
    std::int64_t framesWritten() const;
    std::int64_t droppedFrames() const;
    // Pictures of the running take's camera: taken by its writer, and
    // dropped because its encoder was behind (the camera never waits).
    TrackWriter::Counts cameraCounts() const;
    // The running take's cursor samples so far.
    QList<CursorSample> cursor() const;

private:
    struct Take;
    struct Capture;
    struct Finalisation;
    struct CaptureSetup;

    std::expected<void, RecorderError> requireFreeSpace(const std::filesystem::path& folder, std::uint64_t bytes,
                                                        RecorderError::Kind shortOf) const;
    std::expected<void, RecorderError> openTake(const RecordingOptions& options);
    void beginCapture(const ScreenStream::Source& source, const Started& done);
    void startFailed(const RecorderError& error, const Started& done);
    void captureBegun(std::uint64_t serial, std::shared_ptr<Capture> capture, std::expected<void, RecorderError> result,
                      const Started& done);
    void installTracking();
    void removeTracking(Take& take);
    void tick();
    void record(bool isClick, bool isKeyPress, std::optional<QPoint> at = std::nullopt);
    void checkWindow();
    void writeJournal();
    std::shared_ptr<Finalisation> terminate(std::optional<RecorderError> cause, bool salvage);
    void deliver(const std::shared_ptr<Finalisation>& finalisation);

    RecorderServices services_;
    // Its tasks hold copies of what they use, never this recorder's members.
    SerialQueue queue_{"pelmar.recording.work"};
    std::unique_ptr<Take> take_;
    std::shared_ptr<Finalisation> finalize_;
    double lastElapsed_ = 0;
    bool isPaused_ = false;
    // Read by the microphone's thread for each block.
    std::shared_ptr<MuteSpans> isMicMuted_ = std::make_shared<MuteSpans>();
    bool starting_ = false;
    std::optional<std::pair<RecorderError, bool>> failedWhileStarting_;
    std::vector<Stopped> stopsWhileStarting_;
    std::uint64_t serial_ = 0;
};

}  // namespace pelmar
