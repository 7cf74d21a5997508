#pragma once

// The screen stream on X11: a connection and a thread of its own that sleeps
// until XDamage reports a change, pictures read through shared memory, our
// own panels replaced by what lies beneath them (XComposite and XRender), a
// window read from its redirected pixmap, covered parts included.
//
// One class over several files, one concern each:
//   X11ScreenStream.cpp           the connection, the source, start and stop
//   X11ScreenStreamErrors.cpp     X errors trapped per thread
//   X11ScreenStreamBuffers.cpp    the picture buffers and their shared memory
//   X11ScreenStreamLoop.cpp       the reading thread and its pacing clock
//   X11ScreenStreamEvents.cpp     damage, the window's end, the display's removal
//   X11ScreenStreamRead.cpp       reading one picture and sending it
//   X11ScreenStreamOurWindows.cpp our windows left out of the pictures
// Only these files include this header.

#include "platform/ScreenStream.h"

#include <QPoint>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <xcb/xcb.h>

namespace pelmar::x11stream {

using Nanoseconds = std::chrono::nanoseconds;

// How long a still screen goes without a picture: the previous one is sent
// again, so a take cut short still has its recent seconds in the file.
constexpr Nanoseconds kStillRepeat = std::chrono::seconds(1);
// How often the stream looks whether the recorded display is still there.
constexpr Nanoseconds kOutputCheck = std::chrono::milliseconds(500);

// ---- X errors (X11ScreenStreamErrors.cpp)

// The first error code of the stream connection used on this thread since
// it was last cleared; 0 for none.
extern thread_local int streamError;

// Puts our error handler in front of whatever the process has.
void installStreamHandler();

// Makes this thread the user of `dpy` for error trapping while it lives.
class ThreadDisplay {
public:
    explicit ThreadDisplay(Display* dpy);
    ~ThreadDisplay();

private:
    Display* previous_;
};

ScreenStreamError lostConnection();

// ---- Picture buffers (X11ScreenStreamBuffers.cpp)
//
// The memory pictures are read into, shared with whoever holds a frame: it
// outlives the stream when frames are still queued for the encoder.
struct BufferPool {
    struct Buffer {
        std::uint8_t* memory = nullptr;
        bool shm = false;
        bool busy = false;
    };
    std::mutex mutex;
    std::array<Buffer, ScreenStream::buffers> buffers;

    ~BufferPool();
    int take();
    void give(int index);
};

// ---- The windows beneath our panels

struct Covered {
    Window window;  // one of ours
    QRect rect;     // the part of the captured area it covers, root pixels
};

class X11ScreenStream final : public ScreenStream {
public:
    ~X11ScreenStream() override {
        stop();
        close();
    }

    std::expected<QRect, ScreenStreamError> open(const Source& source) override;
    std::expected<void, ScreenStreamError> start(int framesPerSecond, FrameHandler onFrame,
                                                 StopHandler onStopped) override;
    void warmUp() override;
    void stop() override;
    std::int64_t skipped() const override { return skipped_.load(); }

private:
    static void onConnectionLost(Display*, void* self) { static_cast<X11ScreenStream*>(self)->lost_ = true; }

    // X11ScreenStream.cpp
    std::expected<void, ScreenStreamError> openWindow(Window window);
    void close();

    // X11ScreenStreamErrors.cpp
    ScreenStreamError xError(int code) const;
    ScreenStreamError takeError();
    bool failedSince();

    // X11ScreenStreamBuffers.cpp
    bool prepareBuffers();

    // X11ScreenStreamLoop.cpp
    void run();
    void stopped(const ScreenStreamError& error);
    static std::int64_t monotonic();
    std::int64_t nextTick(std::int64_t tick, bool changing);
    bool sleepUntil(std::int64_t at, bool events);

    // X11ScreenStreamEvents.cpp
    std::optional<ScreenStreamError> readEvents(bool& dirty, bool& windowGone);
    bool outputPresent();

    // X11ScreenStreamRead.cpp
    bool readInStrips(std::uint8_t* memory);
    std::optional<ScreenStreamError> grab(int index);
    void send(int index, Nanoseconds at);

    // X11ScreenStreamOurWindows.cpp
    std::vector<Covered> ourWindows();
    Window topLevelOf(Window window);
    void leaveOutOurWindows(std::uint8_t* memory);
    bool ensurePatch(QSize size);
    void paintBackground(Picture patch, const QRect& bounds);
    void composite(Picture patch, const QRect& bounds, Window window, const QRect& inside, xcb_visualid_t visualId);
    void dropPictures();

    struct PictureOf {
        Picture picture;
        bool alpha;
    };

    Display* dpy_ = nullptr;
    Window root_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    Source source_;
    QRect area_;
    Drawable drawable_ = 0;
    QPoint grabOrigin_;
    Window frame_ = 0;
    Pixmap named_ = 0;
    bool shm_ = false;
    bool composite_ = false;
    bool render_ = false;
    bool randr_ = false;
    int damageEvent_ = -1;
    Damage damage_ = 0;
    qsizetype stride_ = 0;
    bool readAny_ = false;  // a picture was read (the first one comes in strips)
    std::shared_ptr<BufferPool> pool_;
    std::array<XShmSegmentInfo, ScreenStream::buffers> segments_{};
    std::array<XImage*, ScreenStream::buffers> images_{};
    std::unordered_map<Window, PictureOf> pictures_;
    std::unordered_set<Window> redirected_;
    Pixmap patch_ = 0;
    QSize patchSize_;

    Nanoseconds period_{};
    FrameHandler onFrame_;
    StopHandler onStopped_;
    std::thread thread_;
    int wakeFd_ = -1;  // eventfd: stop() wakes the thread from any sleep
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::int64_t> skipped_{0};
};

}  // namespace pelmar::x11stream
