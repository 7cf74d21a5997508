#pragma once

// What one take of SCScreenRecorder holds, shared by the files that start,
// run and finish it. Only those files include this.

#include "recorder/ScreenRecorder.h"

#include "platform/core/Clock.h"
#include "platform/core/HostClock.h"

#include <QTimer>
#include <atomic>
#include <memory>
#include <vector>

namespace pelmar {

namespace fs = std::filesystem;

// The clock of a take's timeline and of its samples.
inline MediaTime hostNow() { return HostClock::current().now(); }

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
    QRect area;       // root pixels of what is captured
    QSize pixelSize;  // of the screen track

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

}  // namespace pelmar
