#include "recorder/ScreenRecorder.h"

#include "platform/GlobalInput.h"
#include "platform/Permissions.h"
#include "platform/PointerQuery.h"
#include "platform/core/Clock.h"
#include "platform/core/HostClock.h"
#include "platform/core/Modules.h"
#include "recorder/core/SideThreads.h"
#include "recorder/core/SoundLevels.h"
#include "recorder/core/TakeJournal.h"
#include "recorder/core/TrackSettings.h"
#include "recorder/core/TrackWriter.h"
#include "recording-model/core/RecordingStore.h"
#include "shell/core/CaptureLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <thread>
#include <sys/statvfs.h>
#include <syslog.h>

namespace pelmar {

namespace fs = std::filesystem;

namespace {

// Ticks of the 60 Hz tracking timer between the periodic looks.
constexpr int kElapsedTicks = 6;   // 0.1 s
constexpr int kWindowTicks = 15;   // 0.25 s
constexpr int kDiskTicks = 120;    // 2 s: free space and the journal
constexpr int kTickMilliseconds = 16;

MediaTime hostNow() { return HostClock::current().now(); }

// A line for the system log and standard error.
void logLine(const QString& text) {
    const QByteArray line = QByteArrayLiteral("pelmar: ") + text.toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    syslog(LOG_ERR, "%s", line.constData());
}

RecorderError streamFailure(const ScreenStreamError& e, bool stopped) {
    switch (e.kind) {
    case ScreenStreamError::Kind::windowGone:
    case ScreenStreamError::Kind::outputGone:
        if (!stopped) return RecorderError::of(RecorderError::Kind::sourceUnavailable);
        break;
    default: break;
    }
    const PlatformError x11{PlatformError::Domain::x11, e.code, e.description, {}, nullptr};
    return stopped ? RecorderError::captureStopped(x11) : RecorderError::captureFailed(x11);
}

// Left, middle, right, back and forward; 4 to 7 are the wheel's notches.
bool isClickButton(int button) { return (button >= 1 && button <= 3) || button == 8 || button == 9; }

// Whether a "could not be written" reason is the system's for a full disk.
bool isNoSpaceReason(const QString& reason) {
    for (int code : {ENOSPC, EDQUOT, EFBIG})
        if (reason.contains(RecordingError::reason(code))) return true;
    return false;
}

}  // namespace

// What runs on the capture threads: the stream and the track writers. Made
// on the work queue, owned by the take, finished or cancelled on the queue.
struct SCScreenRecorder::Capture {
    std::unique_ptr<ScreenStream> stream;
    std::unique_ptr<TrackWriter> screen;
    std::unique_ptr<TrackWriter> mic;
    std::unique_ptr<TrackWriter> camera;
    std::unique_ptr<QObject> microphone;  // the recording of the microphone
    std::unique_ptr<QObject> cameraFeed;  // the watch of the camera
    // The camera's writer, set once it exists: pictures come before.
    std::atomic<TrackWriter*> cameraWriter{nullptr};
    // The stream and the screen's writer, for the counts the main thread
    // reads while the take is still starting.
    std::atomic<ScreenStream*> liveStream{nullptr};
    std::atomic<TrackWriter*> screenWriter{nullptr};
    QRect area;        // root pixels of what is captured
    QSize pixelSize;   // of the screen track

    // The writers that exist, in the order screen, microphone, camera.
    std::vector<TrackWriter*> writers() const {
        std::vector<TrackWriter*> all;
        for (TrackWriter* w : {screen.get(), mic.get(), camera.get()})
            if (w) all.push_back(w);
        return all;
    }
    void stopCapture() {
        if (stream) stream->stop();
        microphone.reset();
        cameraWriter = nullptr;
        cameraFeed.reset();
    }
    void cancelWriters() {
        for (TrackWriter* w : writers()) w->cancel();
    }
};

struct SCScreenRecorder::Take {
    std::uint64_t serial = 0;
    QString folderName;
    fs::path folder;
    RecordingOptions options;
    Clock::TimePoint created;
    std::shared_ptr<SharedTimeline> timeline;
    std::shared_ptr<Capture> capture;
    std::optional<std::pair<quint32, QRect>> watchedWindow;
    QList<CursorSample> cursor;
    std::optional<QPointF> lastPosition;
    int ticks = 0;
    std::unique_ptr<QTimer> timer;
    std::unique_ptr<QObject> presses;

    RecordingSession session(double duration) const {
        RecordingSession s;
        s.folderName = folderName;
        if (capture && capture->mic) s.micFileName = QString::fromLatin1(RecordingSession::micName.data());
        if (capture && capture->camera) s.cameraFileName = QString::fromLatin1(RecordingSession::cameraName.data());
        s.cursor = cursor;
        s.duration = duration;
        if (capture) s.screenSize = QSizeF(capture->pixelSize);
        s.created = created;
        return s;
    }
};

// The one finalisation of a take, shared by every stop and the failure.
struct SCScreenRecorder::Finalisation {
    std::optional<std::expected<RecordingSession, RecorderError>> result;
    std::vector<Stopped> waiters;
    std::optional<RecorderError> failure;  // reported through onFailure once done
};

RecorderServices RecorderServices::system() {
    RecorderServices s;
    s.makeStream = [] { return ScreenStream::create(); };
    s.makeVideoTrack = [](const VideoTrackSettings& settings)
        -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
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
        return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
    };
    // Opened at the first question, closed with the recorder that asked it
    // (every copy of these services shares it). Without it, the GUI's.
    struct Pointer {
        bool tried = false;
        std::unique_ptr<PointerReader> reader;
    };
    s.pointer = [own = std::make_shared<Pointer>()] {
        if (!std::exchange(own->tried, true)) own->reader = PointerReader::open();
        if (own->reader)
            if (const std::optional<QPoint> at = own->reader->devicePosition()) return *at;
        return queryPointer().devicePosition;
    };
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
        auto tokens = std::make_unique<QObject>();
        GlobalInput& input = GlobalInput::shared();
        input.watchButtons([pressed](const PointerButton& b) {
                 if (b.pressed && isClickButton(b.button)) pressed(false, b.position);
             }).release()->setParent(tokens.get());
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
        std::shared_ptr<Capture> capture = take_->capture;
        if (capture) queue_.run([capture] {
            capture->stopCapture();
            capture->cancelWriters();
        });
    }
}

double SCScreenRecorder::elapsed() const {
    if (!take_) return lastElapsed_;
    return seconds(take_->timeline->outputTime(hostNow()));
}

void SCScreenRecorder::setMicMuted(bool muted) { isMicMuted_->set(muted, hostNow()); }

TrackWriter::Counts SCScreenRecorder::cameraCounts() const {
    const TrackWriter* camera = take_ && take_->capture ? take_->capture->cameraWriter.load() : nullptr;
    return camera ? camera->counts() : TrackWriter::Counts{};
}

QList<CursorSample> SCScreenRecorder::cursor() const { return take_ ? take_->cursor : QList<CursorSample>{}; }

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
    return (screen ? screen->counts().dropped : 0) + (stream ? stream->skipped() : 0);
}

std::expected<void, RecorderError> SCScreenRecorder::requireFreeSpace(const fs::path& folder, std::uint64_t bytes,
                                                                      RecorderError::Kind shortOf) const {
    std::expected<std::uint64_t, PlatformError> free = services_.freeSpace(folder);
    if (!free) return std::unexpected(classify(free.error()));
    if (*free < bytes) return std::unexpected(RecorderError::of(shortOf));
    return {};
}

// ---- Start

void SCScreenRecorder::start(const RecordingOptions& options, Started done) {
    QPointer<SCScreenRecorder> self(this);
    auto reply = [self, done](std::expected<void, RecorderError> result) {
        QMetaObject::invokeMethod(
            self ? static_cast<QObject*>(self.data()) : QCoreApplication::instance(),
            [done, result] {
                if (done) done(result);
            },
            Qt::QueuedConnection);
    };
    if (take_) return reply(std::unexpected(RecorderError::of(RecorderError::Kind::alreadyRecording)));
    finalize_.reset();
    lastElapsed_ = 0;
    isPaused_ = false;
    if (!Permissions::shared().granted(Permissions::Kind::screenRecording))
        return reply(std::unexpected(RecorderError::permissionDenied(QStringLiteral("screen"))));
    if (options.microphoneID && !Permissions::shared().granted(Permissions::Kind::microphone))
        return reply(std::unexpected(RecorderError::permissionDenied(QStringLiteral("microphone"))));
    if (options.cameraID && !Permissions::shared().granted(Permissions::Kind::camera))
        return reply(std::unexpected(RecorderError::permissionDenied(QStringLiteral("camera"))));

    auto folder = RecordingSession::makeFolder(services_.library(), Clock::current().now());
    if (!folder)
        return reply(std::unexpected(RecorderError::writerFailed(
            PlatformError{PlatformError::Domain::posix, 0, folder.error().description(), {}, nullptr})));

    auto take = std::make_unique<Take>();
    take->serial = ++serial_;
    take->folderName = folder->name;
    take->folder = folder->url;
    take->options = options;
    take->created = Clock::current().now();
    take->timeline = std::make_shared<SharedTimeline>(hostNow());
    take_ = std::move(take);

    if (auto space = requireFreeSpace(take_->folder, startSpace, RecorderError::Kind::notEnoughDiskSpace); !space)
        return startFailed(space.error(), done);

    // What to capture, decided here with the screens as the GUI sees them.
    ScreenStream::Source source;
    if (const auto* display = std::get_if<RecordingSource::Display>(&options.source.value)) {
        const std::vector<ScreenInfo> screens = services_.screens();
        const auto it = std::find_if(screens.begin(), screens.end(),
                                     [&](const ScreenInfo& s) { return s.number && *s.number == display->id; });
        if (it == screens.end()) return startFailed(RecorderError::of(RecorderError::Kind::sourceUnavailable), done);
        source.area = Screens::toDevicePixels(QRectF(it->geometry), screens);
        source.output = it->name;
    } else if (const auto* window = std::get_if<RecordingSource::Window>(&options.source.value)) {
        source.window = window->id;
    } else {
        // Regions are not recorded: the flow never asks for one.
        return startFailed(RecorderError::of(RecorderError::Kind::sourceUnavailable), done);
    }

    // The stream and the encoder are set up on the work queue: connecting,
    // loading FFmpeg and opening the encoder take a moment.
    starting_ = true;
    const std::uint64_t serial = take_->serial;
    auto capture = std::make_shared<Capture>();
    take_->capture = capture;  // its counts show from the first frame on
    const fs::path screenFile = take_->folder / std::string(RecordingSession::screenName);
    const int rate = TrackSettings::frameRate(options.framesPerSecond);
    std::shared_ptr<SharedTimeline> timeline = take_->timeline;
    auto onWriterError = [self, serial](const PlatformError& error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, error] {
                if (!self || !self->take_ || self->take_->serial != serial) return;
                // A full disk keeps what was written; anything else loses the take.
                const RecorderError e = classify(error);
                self->fail(e, e.kind == RecorderError::Kind::diskFull);
            },
            Qt::QueuedConnection);
    };
    // Kept by the stream, which the capture owns: it holds nothing of the
    // capture, or the two would keep each other, every buffer and every
    // encoder alive after the take.
    auto onStreamStopped = [self, serial](const ScreenStreamError& error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, error] {
                if (!self || !self->take_ || self->take_->serial != serial) return;
                self->fail(streamFailure(error, true), true);
            },
            Qt::QueuedConnection);
    };
    // A microphone or camera that goes away ends the take, keeping it.
    auto onDeviceEnded = [self, serial](const RecorderError& error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, error] {
                if (!self || !self->take_ || self->take_->serial != serial) return;
                self->fail(error, true);
            },
            Qt::QueuedConnection);
    };
    auto onMicLevel = [self](float level) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, level] {
                if (self && self->onMicLevel) self->onMicLevel(level);
            },
            Qt::QueuedConnection);
    };
    const fs::path package = take_->folder;
    const std::optional<QString> microphone = options.microphoneID, camera = options.cameraID;
    std::shared_ptr<MuteSpans> muted = isMicMuted_;
    RecorderServices services = services_;
    queue_.add([self, serial, capture, source, screenFile, rate, timeline, onWriterError, onStreamStopped, services,
                done, onDeviceEnded, onMicLevel, package, microphone, camera, muted] {
        auto begin = [&]() -> std::expected<void, RecorderError> {
            capture->stream = services.makeStream();
            capture->liveStream = capture->stream.get();
            auto area = capture->stream->open(source);
            if (!area) return std::unexpected(streamFailure(area.error(), false));
            const std::optional<QSize> size = TrackSettings::screenSize(QSizeF(area->size()));
            if (!size) return std::unexpected(RecorderError::of(RecorderError::Kind::sourceUnavailable));
            capture->area = *area;
            capture->pixelSize = *size;
            // The encoder and its file are set up on the writer's thread
            // while the stream reads its first picture; only once the
            // stream's thread runs, as loading FFmpeg holds up every thread
            // being started meanwhile.
            const VideoTrackSettings settings{screenFile, *size, rate, TrackSettings::screenBitRate(*size, rate)};
            auto go = std::make_shared<std::promise<void>>();
            capture->screen = std::make_unique<TrackWriter>(
                QStringLiteral("screen"),
                [make = services.makeVideoTrack, settings, ready = go->get_future().share()]()
                    -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
                    try {
                        ready.get();
                    } catch (const std::future_error&) {  // the start failed before
                        return std::unexpected(PlatformError::posix(ECANCELED));
                    }
                    return make(settings);
                },
                timeline, onWriterError, true);
            TrackWriter* writer = capture->screen.get();
            capture->screenWriter = writer;
            if (microphone) {
                auto sound = services.makeSoundTrack({package / std::string(RecordingSession::micName), 48000, 1, 96000});
                if (!sound) return std::unexpected(classify(sound.error()));
                capture->mic = std::make_unique<TrackWriter>(QStringLiteral("microphone"), std::move(*sound), timeline,
                                                             onWriterError, false, TrackWriter::soundQueueDepth);
                TrackWriter* mic = capture->mic.get();
                auto clock = std::make_shared<MicrophoneClock>(48000);
                auto recorded = services.recordMicrophone(
                    *microphone,
                    [mic, clock, muted, onMicLevel](const SoundBlock& block) {
                        const MediaTime at = clock->stamp(hostNow(), block.latency, block.frames);
                        auto samples = std::make_shared<std::vector<std::int16_t>>(block.samples, block.samples + block.frames);
                        muted->silence(samples->data(), samples->size(), at, 48000);
                        const bool silent = muted->muted();
                        TrackSample sample;
                        sample.time = at;
                        sample.duration = MediaTime(std::int64_t(block.frames) * 1'000'000'000 / 48000);
                        sample.data = TrackSound{samples->data(), samples->size(), 48000, 1};
                        sample.keep = samples;
                        mic->append(std::move(sample), at);
                        onMicLevel(silent ? 0.0f : SoundLevels::level(samples->data(), samples->size()));
                    },
                    [onDeviceEnded](const CaptureDeviceError& e) {
                        onDeviceEnded(e.kind == CaptureDeviceError::Kind::gone
                                          ? RecorderError::deviceUnavailable(QStringLiteral("microphone"))
                                          : RecorderError::captureStopped(
                                                PlatformError{PlatformError::Domain::pulseAudio, e.code, e.description, {}, nullptr}));
                    });
                if (!recorded) {
                    const CaptureDeviceError& e = recorded.error();
                    if (e.kind == CaptureDeviceError::Kind::refused)
                        return std::unexpected(RecorderError::permissionDenied(QStringLiteral("microphone")));
                    if (e.kind == CaptureDeviceError::Kind::gone)
                        return std::unexpected(RecorderError::deviceUnavailable(QStringLiteral("microphone")));
                    return std::unexpected(RecorderError::deviceFailed(
                        QStringLiteral("microphone"),
                        PlatformError{PlatformError::Domain::pulseAudio, e.code, e.description, {}, nullptr}));
                }
                capture->microphone = std::move(*recorded);
            }
            if (camera) {
                std::weak_ptr<Capture> weak = capture;
                auto watched = services.watchCamera(
                    *camera,
                    [weak](std::shared_ptr<const CameraFrame> frame, MediaTime at) {
                        const std::shared_ptr<Capture> c = weak.lock();
                        TrackWriter* w = c ? c->cameraWriter.load() : nullptr;
                        if (!w) return;
                        TrackSample sample;
                        sample.time = at;
                        sample.data = frame->picture();
                        sample.keep = frame;
                        w->append(std::move(sample), at);
                    },
                    onDeviceEnded);
                if (!watched) return std::unexpected(watched.error());
                capture->cameraFeed = std::move(watched->token);
                const QSize size(watched->size.width() & ~1, watched->size.height() & ~1);
                if (size.width() < 2 || size.height() < 2)
                    return std::unexpected(RecorderError::deviceUnavailable(QStringLiteral("camera")));
                auto video = services.makeVideoTrack({package / std::string(RecordingSession::cameraName), size, 30,
                                                      TrackSettings::cameraBitRate(size)});
                if (!video) return std::unexpected(classify(video.error()));
                capture->camera = std::make_unique<TrackWriter>(QStringLiteral("camera"), std::move(*video), timeline,
                                                                onWriterError, false);
                capture->cameraWriter = capture->camera.get();
            }
            // The take starts when the screen's capture does, not with the
            // setting up: what the microphone and camera gave before is dropped.
            timeline->setOrigin(hostNow());
            auto started = capture->stream->start(
                rate,
                [writer](ScreenFrame frame) {
                    TrackSample sample;
                    sample.time = frame.time;
                    if (frame.bits) {
                        TrackPicture picture;
                        picture.format = TrackPicture::Format::bgrx;
                        picture.size = frame.size;
                        picture.planes = {frame.bits, nullptr, nullptr};
                        picture.strides = {frame.stride, 0, 0};
                        sample.data = picture;
                    }
                    sample.keep = std::move(frame.keep);
                    writer->append(std::move(sample), frame.time);
                },
                onStreamStopped);
            if (!started) return std::unexpected(streamFailure(started.error(), false));
            go->set_value();
            if (auto opened = writer->opened(); !opened) return std::unexpected(classify(opened.error()));
            return {};
        };
        std::expected<void, RecorderError> result = begin();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, capture, result, done] {
                if (self) self->captureBegun(serial, capture, result, done);
            },
            Qt::QueuedConnection);
    });
}

void SCScreenRecorder::startFailed(const RecorderError& error, const Started& done) {
    logLine(QStringLiteral("start failed: ") + error.description());
    std::unique_ptr<Take> take = std::move(take_);
    starting_ = false;
    std::shared_ptr<Capture> capture = take->capture;
    const fs::path folder = take->folder;
    const fs::path library = services_.library();
    removeTracking(*take);
    QPointer<SCScreenRecorder> self(this);
    const RecorderError e = classify(error);
    std::vector<Stopped> stops = std::move(stopsWhileStarting_);
    stopsWhileStarting_.clear();
    failedWhileStarting_.reset();
    queue_.add([capture, folder, library, self, e, done, stops] {
        if (capture) {
            capture->stopCapture();
            capture->cancelWriters();
        }
        TakeJournal::removePackage(folder, library);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [e, done, stops] {
                if (done) done(std::unexpected(e));
                const std::expected<RecordingSession, RecorderError> none =
                    std::unexpected(RecorderError::of(RecorderError::Kind::notRecording));
                for (const Stopped& s : stops)
                    if (s) s(none);
            },
            Qt::QueuedConnection);
    });
}

void SCScreenRecorder::captureBegun(std::uint64_t serial, std::shared_ptr<Capture> capture,
                                    std::expected<void, RecorderError> result, const Started& done) {
    if (!take_ || take_->serial != serial) return;
    take_->capture = capture;
    if (!result) return startFailed(result.error(), done);
    starting_ = false;
    if (const auto* window = std::get_if<RecordingSource::Window>(&take_->options.source.value))
        take_->watchedWindow = std::make_pair(window->id, capture->area);
    installTracking();
    writeJournal();
    if (done) done({});
    if (failedWhileStarting_) {
        const auto [error, salvage] = *failedWhileStarting_;
        failedWhileStarting_.reset();
        fail(error, salvage);
    }
    std::vector<Stopped> stops = std::move(stopsWhileStarting_);
    stopsWhileStarting_.clear();
    for (Stopped& s : stops) stop(std::move(s));
}

// ---- Pause

void SCScreenRecorder::pause() {
    if (!take_ || isPaused_ || finalize_ || starting_) return;
    take_->timeline->pause(hostNow());
    isPaused_ = true;
}

void SCScreenRecorder::resume() {
    if (!take_ || !isPaused_ || finalize_) return;
    take_->timeline->resume(hostNow());
    isPaused_ = false;
}

// ---- Tracking

void SCScreenRecorder::installTracking() {
    Take& take = *take_;
    take.timer = std::make_unique<QTimer>();
    take.timer->setTimerType(Qt::PreciseTimer);
    take.timer->setInterval(kTickMilliseconds);
    QPointer<SCScreenRecorder> self(this);
    connect(take.timer.get(), &QTimer::timeout, this, [this] { tick(); });
    take.timer->start();
    if (services_.watchPresses) {
        // Key presses only where the program may watch the keyboard.
        const bool keys = Permissions::shared().granted(Permissions::Kind::accessibility);
        take.presses = services_.watchPresses(keys, [self](bool key, std::optional<QPoint> at) {
            if (self) self->record(!key, key, at);
        });
    }
}

void SCScreenRecorder::removeTracking(Take& take) {
    take.timer.reset();
    take.presses.reset();
}

void SCScreenRecorder::tick() {
    if (!take_) return;
    Take& take = *take_;
    const int ticks = ++take.ticks;
    const auto due = [&](int every) { return ticks % every == 0; };
    // The pointer is asked every tick: neither a move a program makes nor
    // one of another device tells us of itself. record() skips a still one.
    if (!isPaused_) record(false, false);
    if (due(kElapsedTicks) && onElapsed) onElapsed(elapsed());
    if (!take_ || take_.get() != &take) return;  // the callback may have ended the take
    if (due(kWindowTicks) && take.watchedWindow) checkWindow();
    if (!take_ || take_.get() != &take) return;
    if (due(kDiskTicks)) {
        if (auto space = requireFreeSpace(take.folder, runningSpace, RecorderError::Kind::diskFull); !space)
            return fail(space.error(), true);
        writeJournal();
    }
}

void SCScreenRecorder::record(bool isClick, bool isKeyPress, std::optional<QPoint> at) {
    if (!take_ || isPaused_ || finalize_ || !take_->capture) return;
    Take& take = *take_;
    const QRect area = take.capture->area;
    if (area.width() <= 0 || area.height() <= 0) return;
    const QPointF position = TrackSettings::normalised(QPointF(at ? *at : services_.pointer()), area);
    if (!isClick && !isKeyPress && take.lastPosition && *take.lastPosition == position) return;
    take.lastPosition = position;
    const double time = seconds(take.timeline->outputTime(hostNow()));
    take.cursor.append(CursorSample{time, position, isClick, isKeyPress});
}

void SCScreenRecorder::checkWindow() {
    const auto [id, frame] = *take_->watchedWindow;
    const std::optional<QRect> now = services_.windowFrame(id);
    if (!now) return fail(RecorderError::of(RecorderError::Kind::windowClosed), true);
    if (std::abs(now->x() - frame.x()) > 1 || std::abs(now->y() - frame.y()) > 1 ||
        std::abs(now->width() - frame.width()) > 1 || std::abs(now->height() - frame.height()) > 1)
        fail(RecorderError::of(RecorderError::Kind::windowMoved), true);
}

// The take's record so far, for the next start should this process end
// without finishing it. Encoded and written on the work queue.
void SCScreenRecorder::writeJournal() {
    if (!take_) return;
    const RecordingSession session = take_->session(elapsed());
    const RecordingOptions options = take_->options;
    const fs::path folder = take_->folder;
    queue_.add([session, options, folder] {
        if (auto journal = TakeJournal::encode(options, session)) (void)TakeJournal::write(folder, *journal);
    });
}

// ---- Stop, failure and finalisation

void SCScreenRecorder::stop(Stopped done) {
    if (finalize_) {
        if (finalize_->result) {
            auto result = *finalize_->result;
            QMetaObject::invokeMethod(
                this, [done, result] { done(result); }, Qt::QueuedConnection);
        } else {
            finalize_->waiters.push_back(std::move(done));
        }
        return;
    }
    if (!take_) {
        QMetaObject::invokeMethod(
            this, [done] { done(std::unexpected(RecorderError::of(RecorderError::Kind::notRecording))); },
            Qt::QueuedConnection);
        return;
    }
    if (starting_) {
        stopsWhileStarting_.push_back(std::move(done));
        return;
    }
    terminate(std::nullopt, true)->waiters.push_back(std::move(done));
}

void SCScreenRecorder::fail(const RecorderError& error, bool salvage) {
    if (!take_ || finalize_) return;  // only the first failure of a take counts
    if (starting_) {
        if (!failedWhileStarting_) failedWhileStarting_ = std::make_pair(error, salvage);
        return;
    }
    const RecorderError e = classify(error);
    terminate(e, salvage)->failure = e;
}

std::shared_ptr<SCScreenRecorder::Finalisation> SCScreenRecorder::terminate(std::optional<RecorderError> cause,
                                                                            bool salvage) {
    auto finalisation = std::make_shared<Finalisation>();
    finalize_ = finalisation;
    Take& take = *take_;
    // The tracking stops here; its watch of presses ends once the
    // finalisation is under way, as ending the last one waits for the input
    // reader's thread.
    std::unique_ptr<QObject> presses = std::move(take.presses);
    removeTracking(take);
    const MediaTime end = take.timeline->outputTime(hostNow());
    lastElapsed_ = seconds(end);
    isPaused_ = false;

    std::shared_ptr<Capture> capture = take.capture;
    RecordingSession session = take.session(seconds(end));
    const fs::path folder = take.folder;
    const fs::path library = services_.library();
    auto readableLength = services_.readableLength;
    take_.reset();  // forgotten: the finalisation works on its own copies

    QPointer<SCScreenRecorder> self(this);
    queue_.add([=]() mutable {
        // "session.json", flushed under a temporary name while the tracks complete.
        std::optional<std::expected<TakeJournal::StagedSession, RecordingError>> staged;
        auto finish = [&]() -> std::expected<RecordingSession, RecorderError> {
            auto discard = [&](const RecorderError& why) {
                if (capture) capture->cancelWriters();
                TakeJournal::removePackage(folder, library);
                return std::unexpected(why);
            };
            if (!salvage || !capture) {
                if (capture) capture->stopCapture();
                if (!salvage) return discard(cause ? *cause : RecorderError::of(RecorderError::Kind::notRecording));
                return discard(RecorderError::noSamples(QStringLiteral("screen")));
            }
            // What a full disk keeps from completing is finished from what
            // the files hold; when not even "session.json" fits, the journal
            // stays for the next start.
            auto fromTracks = [&]() -> std::expected<RecordingSession, RecorderError> {
                const RecorderError full = RecorderError::of(RecorderError::Kind::diskFull);
                staged.reset();
                capture->cancelWriters();
                auto finished = TakeJournal::finishFromTracks(folder, session, readableLength);
                if (finished) return *finished;
                if (finished.error().nothingRecorded) TakeJournal::removePackage(folder, library);
                return std::unexpected(full);
            };
            // The screen's writer takes no picture from here on (one being
            // read now is left out): what it holds completes while the
            // stream, the microphone and the camera stop. Those complete
            // once stopped, all side by side, each on its own encoder.
            const std::vector<TrackWriter*> writers = capture->writers();
            TrackWriter* const screen = capture->screen.get();
            std::vector<std::expected<void, RecorderError>> results(writers.size());
            {
                SideThreads side;  // joined at the end of this block
                side.run([&] { staged = TakeJournal::StagedSession::write(folder, session); });
                auto finishing = [&](bool screenOnly) {
                    for (std::size_t i = 0; i < writers.size(); ++i)
                        if ((writers[i] == screen) == screenOnly)
                            side.run([&results, &writers, i, end] { results[i] = writers[i]->finish(end); });
                };
                finishing(true);
                capture->stopCapture();
                finishing(false);
            }
            bool sessionChanged = false;
            for (std::size_t i = 0; i < writers.size(); ++i) {
                TrackWriter* writer = writers[i];
                const std::expected<void, RecorderError>& finished = results[i];
                if (finished) continue;
                if (finished.error().kind == RecorderError::Kind::diskFull) return fromTracks();
                // A microphone or camera that gave nothing is left out, its
                // file removed; only an empty screen track loses the take.
                if (finished.error().kind == RecorderError::Kind::noSamples && writer != screen) {
                    const bool mic = writer == capture->mic.get();
                    std::error_code ec;
                    fs::remove(folder / std::string(mic ? RecordingSession::micName : RecordingSession::cameraName), ec);
                    (mic ? session.micFileName : session.cameraFileName).reset();
                    sessionChanged = true;
                    continue;
                }
                return discard(finished.error());
            }
            std::expected<void, RecordingError> written;
            if (sessionChanged || !staged || !*staged) {
                staged.reset();
                written = RecordingStore::write(session, folder / std::string(RecordingSession::sessionName));
            } else {
                written = (*staged)->commit();
            }
            if (!written) {
                if (isNoSpaceReason(written.error().detail)) return std::unexpected(RecorderError::of(RecorderError::Kind::diskFull));
                return discard(RecorderError::writerFailed(
                    PlatformError{PlatformError::Domain::posix, 0, written.error().description(), {}, nullptr}));
            }
            std::error_code ec;
            fs::remove(folder / std::string(TakeJournal::fileName), ec);
            return session;
        };
        std::expected<RecordingSession, RecorderError> result = finish();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, finalisation, result] {
                finalisation->result = result;
                if (self) self->deliver(finalisation);
            },
            Qt::QueuedConnection);
        // Until the folder is flushed a crash may lose the new name, but
        // then the journal with it: the next start finishes the take again.
        if (result && staged && *staged) (*staged)->flushFolder();
    });
    presses.reset();  // while the finalisation runs
    return finalisation;
}

void SCScreenRecorder::deliver(const std::shared_ptr<Finalisation>& finalisation) {
    std::vector<Stopped> waiters = std::move(finalisation->waiters);
    finalisation->waiters.clear();
    for (Stopped& w : waiters)
        if (w) w(*finalisation->result);
    if (finalisation->failure && onFailure) onFailure(*finalisation->failure);
}

}  // namespace pelmar
