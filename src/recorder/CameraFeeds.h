#pragma once

#include "recorder/core/PauseTimeline.h"
#include "recorder/core/RecorderError.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace pelmar {

// One running capture per camera, shared by everyone who watches it (the
// preview bubble and the recorder): a V4L2 node serves one reader, so the
// recorder's open never fails because the bubble shows the camera. The
// capture starts with the first subscription and stops with the last.
class CameraFeeds {
public:
    // On the capture's thread: each picture with the host time it arrived.
    using FrameHandler = std::function<void(std::shared_ptr<const CameraFrame>, MediaTime)>;
    // On the capture's thread, once: the camera stopped by itself
    // (deviceUnavailable when it was unplugged, else captureStopped).
    using EndHandler = std::function<void(const RecorderError&)>;

    struct Subscription {
        std::unique_ptr<QObject> token;  // the subscription lasts while it lives; any thread
        QSize size;                      // of the camera's pictures
    };

    static CameraFeeds& shared();

    // Subscribes to the camera `id` of Cameras::shared(). Errors:
    // deviceUnavailable("camera") for an id that names no camera,
    // permissionDenied("camera") when the node refuses this account,
    // deviceFailed("camera", …) when it will not open. Any thread.
    std::expected<Subscription, RecorderError> subscribe(const QString& id, FrameHandler frame, EndHandler ended);

    ~CameraFeeds();

private:
    struct Feed;
    std::mutex mutex_;
    std::map<QString, std::shared_ptr<Feed>> feeds_;
};

}  // namespace pelmar
