/*
 * Hands the pictures of one capture to all who watch that camera. subscribe finds the running feed
 * of an id or opens a capture, adds the watcher and returns a token whose destruction takes the
 * watcher out again. The capture's callbacks copy the list of watchers under the feed's lock and
 * call the handlers after releasing it. Where both locks are needed, mutex_ comes before the
 * feed's own; the callbacks themselves take only the feed's.
 */
#include "recorder/CameraFeeds.h"

#include "platform/CaptureDevices.h"
#include "platform/core/HostClock.h"
#include "platform/core/Modules.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace pelmar {

struct CameraFeeds::Feed {
    struct Watcher {
        int id;
        FrameHandler frame;
        EndHandler ended;
    };
    std::mutex mutex;  // the watchers; taken on the capture thread for each picture
    std::vector<Watcher> watchers;
    int nextId = 0;
    // Set once the capture has stopped by itself; such a feed takes no new watchers, and the next
    // subscribe opens another in its place.
    bool ended = false;
    std::unique_ptr<CameraCapture> capture;
};

CameraFeeds& CameraFeeds::shared() {
    static CameraFeeds feeds;
    return feeds;
}

CameraFeeds::~CameraFeeds() = default;

namespace {

RecorderError cameraError(const PlatformError& e, bool opening) {
    // FFmpeg reports system errors as negated errno values, so -EACCES from it and EACCES from a
    // system call both become permissionDenied. Codes of other domains count as 0 and fall through
    // to the last line.
    const int code = e.domain == PlatformError::Domain::posix ? e.code : e.domain == PlatformError::Domain::ffmpeg ? -e.code : 0;
    if (code == EACCES || code == EPERM) return RecorderError::permissionDenied(QStringLiteral("camera"));
    if (code == ENODEV || code == ENOENT || code == EIO || code == ENXIO)
        return RecorderError::deviceUnavailable(QStringLiteral("camera"));
    return opening ? RecorderError::deviceFailed(QStringLiteral("camera"), e) : RecorderError::captureStopped(e);
}

}  // namespace

std::expected<CameraFeeds::Subscription, RecorderError> CameraFeeds::subscribe(const QString& id, FrameHandler frame,
                                                                               EndHandler ended) {
    // Held through the opening as well, so two subscribers to one camera cannot both try to open
    // it.
    std::unique_lock lock(mutex_);
    std::shared_ptr<Feed> feed;
    if (auto it = feeds_.find(id); it != feeds_.end()) {
        std::lock_guard feedLock(it->second->mutex);
        if (!it->second->ended) feed = it->second;
    }
    if (!feed) {
        // Only the ids the camera list holds, each to what opens it: a stored
        // text never reaches FFmpeg as a name of its own.
        CameraRequest request;
        if (id == QLatin1String(TestCamera::id) && TestCamera::enabled()) {
            request.goneAfter = TestCamera::goneAfter();
        } else {
            const std::vector<CaptureDevice> cameras = Cameras::shared().list();
            const bool listed = std::any_of(cameras.begin(), cameras.end(), [&](const CaptureDevice& d) { return d.id == id; });
            const std::optional<std::string> node = listed ? V4l2Cameras::nodeOf(id) : std::nullopt;
            if (!node) return std::unexpected(RecorderError::deviceUnavailable(QStringLiteral("camera")));
            request.node = *node;
        }
        auto media = module<RecordMediaModule>();
        if (!media)
            return std::unexpected(RecorderError::deviceFailed(
                QStringLiteral("camera"), PlatformError{PlatformError::Domain::ffmpeg, 0, media.error(), {}, nullptr}));
        feed = std::make_shared<Feed>();
        // The feed owns the capture, which is given these handlers; a shared pointer in them could
        // keep the feed alive through its own capture.
        std::weak_ptr<Feed> weak = feed;
        CameraHandlers handlers;
        handlers.clock = [] { return HostClock::current().now(); };
        handlers.frame = [weak](std::shared_ptr<const CameraFrame> picture, MediaTime at) {
            const std::shared_ptr<Feed> f = weak.lock();
            if (!f) return;
            std::vector<Feed::Watcher> watchers;
            {
                std::lock_guard l(f->mutex);
                // A copy lets handlers run without the lock, so a slow one does not hold up others
                // who join or leave. A watcher that leaves meanwhile may still get a call from the
                // copy.
                watchers = f->watchers;
            }
            for (const Feed::Watcher& w : watchers)
                if (w.frame) w.frame(picture, at);
        };
        handlers.ended = [weak](const PlatformError& error) {
            const std::shared_ptr<Feed> f = weak.lock();
            if (!f) return;
            std::vector<Feed::Watcher> watchers;
            {
                std::lock_guard l(f->mutex);
                f->ended = true;
                watchers = f->watchers;
            }
            const RecorderError e = cameraError(error, false);
            for (const Feed::Watcher& w : watchers)
                if (w.ended) w.ended(e);
        };
        auto capture = (*media)->openCamera(request, std::move(handlers));
        // A failed open leaves feeds_ as it was, so the next subscribe tries again.
        if (!capture) return std::unexpected(cameraError(capture.error(), true));
        feed->capture = std::move(*capture);
        feeds_[id] = feed;
    }

    int watcher = 0;
    {
        std::lock_guard feedLock(feed->mutex);
        watcher = feed->nextId++;
        feed->watchers.push_back({watcher, std::move(frame), std::move(ended)});
    }
    Subscription subscription;
    // Leaving also needs mutex_, still held here, so no departing watcher can take the capture
    // away before its size is read.
    subscription.size = feed->capture->size();
    subscription.token = std::make_unique<QObject>();
    // The last watcher's going stops the capture, outside every lock: its
    // thread may be waiting for the feed's.
    QObject::connect(subscription.token.get(), &QObject::destroyed, [this, feed, watcher, id] {
        std::unique_ptr<CameraCapture> stopping;
        {
            std::lock_guard lock(mutex_);
            std::lock_guard feedLock(feed->mutex);
            std::erase_if(feed->watchers, [watcher](const Feed::Watcher& w) { return w.id == watcher; });
            if (feed->watchers.empty()) {
                stopping = std::move(feed->capture);
                // After a capture ended by itself, a newer feed may stand under the same id; only
                // this watcher's own feed is removed.
                if (auto it = feeds_.find(id); it != feeds_.end() && it->second == feed) feeds_.erase(it);
            }
        }
        stopping.reset();
    });
    return subscription;
}

}  // namespace pelmar
