#include "recorder/ScreenRecorder.h"

// Starting a take: the checks and the package on the main thread, then the
// stream, the microphone, the camera and their encoders on the work queue.

#include "platform/Permissions.h"
#include "recorder/ScreenRecorderTake.h"
#include "recorder/core/SoundLevels.h"
#include "recorder/core/TakeJournal.h"
#include "recorder/core/TrackSettings.h"

#include <QCoreApplication>
#include <QPointer>
#include <cstdio>
#include <syslog.h>

namespace pelmar {

namespace {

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

// Why a take of these options may not start: a device the user has not
// allowed the program to record.
std::optional<RecorderError> refusedPermission(const RecordingOptions& options) {
    if (!Permissions::shared().granted(Permissions::Kind::screenRecording))
        return RecorderError::permissionDenied(QStringLiteral("screen"));
    if (options.microphoneID && !Permissions::shared().granted(Permissions::Kind::microphone))
        return RecorderError::permissionDenied(QStringLiteral("microphone"));
    if (options.cameraID && !Permissions::shared().granted(Permissions::Kind::camera))
        return RecorderError::permissionDenied(QStringLiteral("camera"));
    return std::nullopt;
}

// What to capture, decided here with the screens as the GUI sees them.
std::expected<ScreenStream::Source, RecorderError> captureSource(const RecordingOptions& options,
                                                                 const RecorderServices& services) {
    ScreenStream::Source source;
    if (const auto* display = std::get_if<RecordingSource::Display>(&options.source.value)) {
        const std::vector<ScreenInfo> screens = services.screens();
        const auto it = std::find_if(screens.begin(), screens.end(),
                                     [&](const ScreenInfo& s) { return s.number && *s.number == display->id; });
        if (it == screens.end()) return std::unexpected(RecorderError::of(RecorderError::Kind::sourceUnavailable));
        source.area = Screens::toDevicePixels(QRectF(it->geometry), screens);
        source.output = it->name;
    } else if (const auto* window = std::get_if<RecordingSource::Window>(&options.source.value)) {
        source.window = window->id;
    } else {
        // Regions are not recorded: the flow never asks for one.
        return std::unexpected(RecorderError::of(RecorderError::Kind::sourceUnavailable));
    }
    return source;
}

}  // namespace

// What the work queue sets a take's capture up from: copies, never the
// recorder's members. The stream, the microphone and the camera keep only
// the callbacks, never this, which holds the capture.
struct SCScreenRecorder::CaptureSetup {
    RecorderServices services;
    std::shared_ptr<Capture> capture;
    ScreenStream::Source source;
    fs::path package;
    int rate = 0;
    std::shared_ptr<SharedTimeline> timeline;
    std::optional<QString> microphone;
    std::optional<QString> camera;
    std::shared_ptr<MuteSpans> muted;
    std::function<void(const PlatformError&)> onWriterError;
    std::function<void(const ScreenStreamError&)> onStreamStopped;
    std::function<void(const RecorderError&)> onDeviceEnded;
    std::function<void(float)> onMicLevel;

    std::expected<void, RecorderError> begin() const {
        // Nothing is taken before the stream starts (see startStream): a
        // sample retimed on an earlier origin would land after later ones.
        timeline->setOrigin(MediaTime::max());
        if (auto opened = openStream(); !opened) return opened;
        openScreenWriter();
        capture->stream->warmUp();  // while the encoder opens
        if (microphone)
            if (auto opened = openMicrophone(); !opened) return opened;
        if (camera)
            if (auto opened = openCamera(); !opened) return opened;
        return startStream();
    }

private:
    std::expected<void, RecorderError> openStream() const {
        capture->stream = services.makeStream();
        capture->liveStream = capture->stream.get();
        auto area = capture->stream->open(source);
        if (!area) return std::unexpected(streamFailure(area.error(), false));
        const std::optional<QSize> size = TrackSettings::screenSize(QSizeF(area->size()));
        if (!size) return std::unexpected(RecorderError::of(RecorderError::Kind::sourceUnavailable));
        capture->area = *area;
        capture->pixelSize = *size;
        return {};
    }

    // The encoder and its file are set up on the writer's thread while the
    // microphone and the camera are set up here: the take waits for the
    // longer of the two, not for both one after the other.
    void openScreenWriter() const {
        const QSize size = capture->pixelSize;
        const fs::path screenFile = package / std::string(RecordingSession::screenName);
        const VideoTrackSettings settings{screenFile, size, rate, TrackSettings::screenBitRate(size, rate)};
        capture->screen = std::make_unique<TrackWriter>(
            QStringLiteral("screen"),
            [make = services.makeVideoTrack, settings]() -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
                return make(settings);
            },
            timeline, onWriterError, true);
        capture->screenWriter = capture->screen.get();
    }

    std::expected<void, RecorderError> openMicrophone() const {
        auto sound = services.makeSoundTrack({package / std::string(RecordingSession::micName), 48000, 1, 96000});
        if (!sound) return std::unexpected(classify(sound.error()));
        capture->mic = std::make_unique<TrackWriter>(QStringLiteral("microphone"), std::move(*sound), timeline,
                                                     onWriterError, false, TrackWriter::soundQueueDepth);
        TrackWriter* mic = capture->mic.get();
        auto clock = std::make_shared<MicrophoneClock>(48000);
        auto recorded = services.recordMicrophone(
            *microphone,
            [mic, clock, muted = muted, onMicLevel = onMicLevel](const SoundBlock& block) {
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
            [onDeviceEnded = onDeviceEnded](const CaptureDeviceError& e) {
                onDeviceEnded(
                    e.kind == CaptureDeviceError::Kind::gone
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
        return {};
    }

    std::expected<void, RecorderError> openCamera() const {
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
        auto video = services.makeVideoTrack(
            {package / std::string(RecordingSession::cameraName), size, 30, TrackSettings::cameraBitRate(size)});
        if (!video) return std::unexpected(classify(video.error()));
        capture->camera =
            std::make_unique<TrackWriter>(QStringLiteral("camera"), std::move(*video), timeline, onWriterError, false);
        capture->cameraWriter = capture->camera.get();
        return {};
    }

    // The stream reads its first picture once the screen's encoder is open:
    // the pictures read while it opens (a second on a busy machine) would
    // fill the writer's queue and every buffer, the rest be skipped, and the
    // file begin with pictures older than the take, then jump. The take
    // starts when the screen's capture does, not with the setting up: what
    // the microphone and camera gave before is dropped.
    std::expected<void, RecorderError> startStream() const {
        TrackWriter* writer = capture->screen.get();
        if (auto opened = writer->opened(); !opened) return std::unexpected(classify(opened.error()));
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
        return {};
    }
};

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
    if (const std::optional<RecorderError> refused = refusedPermission(options))
        return reply(std::unexpected(*refused));
    if (auto opened = openTake(options); !opened) return reply(std::unexpected(opened.error()));

    if (auto space = requireFreeSpace(take_->folder, startSpace, RecorderError::Kind::notEnoughDiskSpace); !space)
        return startFailed(space.error(), done);
    const std::expected<ScreenStream::Source, RecorderError> source = captureSource(options, services_);
    if (!source) return startFailed(source.error(), done);
    beginCapture(*source, done);
}

// The take and its package folder; the take becomes the recorder's.
std::expected<void, RecorderError> SCScreenRecorder::openTake(const RecordingOptions& options) {
    auto folder = RecordingSession::makeFolder(services_.library(), Clock::current().now());
    if (!folder)
        return std::unexpected(RecorderError::writerFailed(
            PlatformError{PlatformError::Domain::posix, 0, folder.error().description(), {}, nullptr}));

    auto take = std::make_unique<Take>();
    take->serial = ++serial_;
    take->folderName = folder->name;
    take->folder = folder->url;
    take->options = options;
    take->created = Clock::current().now();
    take->timeline = std::make_shared<SharedTimeline>(hostNow());
    take_ = std::move(take);
    return {};
}

// The stream and the encoder are set up on the work queue: connecting,
// loading FFmpeg and opening the encoder take a moment.
void SCScreenRecorder::beginCapture(const ScreenStream::Source& source, const Started& done) {
    QPointer<SCScreenRecorder> self(this);
    starting_ = true;
    const std::uint64_t serial = take_->serial;
    auto capture = std::make_shared<Capture>();
    take_->capture = capture;  // its counts show from the first frame on
    auto setup = std::make_shared<CaptureSetup>();
    setup->services = services_;
    setup->capture = capture;
    setup->source = source;
    setup->package = take_->folder;
    setup->rate = TrackSettings::frameRate(take_->options.framesPerSecond);
    setup->timeline = take_->timeline;
    setup->microphone = take_->options.microphoneID;
    setup->camera = take_->options.cameraID;
    setup->muted = isMicMuted_;
    setup->onWriterError = [self, serial](const PlatformError& error) {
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
    setup->onStreamStopped = [self, serial](const ScreenStreamError& error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, error] {
                if (!self || !self->take_ || self->take_->serial != serial) return;
                self->fail(streamFailure(error, true), true);
            },
            Qt::QueuedConnection);
    };
    // A microphone or camera that goes away ends the take, keeping it.
    setup->onDeviceEnded = [self, serial](const RecorderError& error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, error] {
                if (!self || !self->take_ || self->take_->serial != serial) return;
                self->fail(error, true);
            },
            Qt::QueuedConnection);
    };
    setup->onMicLevel = [self](float level) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, level] {
                if (self && self->onMicLevel) self->onMicLevel(level);
            },
            Qt::QueuedConnection);
    };
    queue_.add([self, serial, capture, setup, done] {
        std::expected<void, RecorderError> result = setup->begin();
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

}  // namespace pelmar
