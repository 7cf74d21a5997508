// The screen stream on X11: a connection and a thread of its own that sleeps
// until XDamage reports a change, pictures read through shared memory, our
// own panels replaced by what lies beneath them (XComposite and XRender), a
// window read from its redirected pixmap, covered parts included.
#include "platform/ScreenStream.h"

#include "platform/CaptureExclusion.h"
#include "platform/XThreads.h"
#include "platform/core/HostClock.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace pelmar {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

// How long a still screen goes without a picture: the previous one is sent
// again, so a take cut short still has its recent seconds in the file.
constexpr Nanoseconds kStillRepeat = std::chrono::seconds(1);
// How often the stream looks whether the recorded display is still there.
constexpr Nanoseconds kOutputCheck = std::chrono::milliseconds(500);

// ---- X errors
//
// Xlib has one error handler for the whole process. Ours takes the errors of
// the stream connection used on this thread and passes every other one to the
// handler it replaced. Another handler that chains the same way may have
// replaced ours since and chain back to it: the depth guard ends that circle.
thread_local Display* streamDisplay = nullptr;
thread_local int streamError = 0;
thread_local int handlerDepth = 0;
std::atomic<XErrorHandler> chainedHandler{nullptr};
std::mutex handlerMutex;

int onStreamXError(Display* dpy, XErrorEvent* event) {
    if (dpy == streamDisplay) {
        if (streamError == 0) streamError = event->error_code;
        return 0;
    }
    if (handlerDepth > 0) return 0;
    ++handlerDepth;
    int result = 0;
    if (XErrorHandler previous = chainedHandler.load()) result = previous(dpy, event);
    --handlerDepth;
    return result;
}

void installStreamHandler() {
    std::lock_guard lock(handlerMutex);
    XErrorHandler old = XSetErrorHandler(onStreamXError);
    if (old != onStreamXError) chainedHandler.store(old);
}

// Makes this thread the user of `dpy` for error trapping while it lives.
class ThreadDisplay {
public:
    explicit ThreadDisplay(Display* dpy) : previous_(streamDisplay) {
        streamDisplay = dpy;
        streamError = 0;
    }
    ~ThreadDisplay() { streamDisplay = previous_; }

private:
    Display* previous_;
};

ScreenStreamError lostConnection() {
    return {ScreenStreamError::Kind::connectionLost, 0, QStringLiteral("The connection to the X display was lost.")};
}

// ---- Picture buffers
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

    ~BufferPool() {
        for (Buffer& b : buffers) {
            if (!b.memory) continue;
            if (b.shm)
                shmdt(b.memory);
            else
                std::free(b.memory);
        }
    }

    int take() {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < buffers.size(); ++i)
            if (!buffers[i].busy) {
                buffers[i].busy = true;
                return int(i);
            }
        return -1;
    }
    void give(int index) {
        std::lock_guard lock(mutex);
        buffers[std::size_t(index)].busy = false;
    }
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

    std::expected<QRect, ScreenStreamError> open(const Source& source) override {
        close();
        installStreamHandler();
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return std::unexpected(lostConnection());
        auto setUp = XThreads::extensionSetUp();
        dpy_ = XThreads::open(name);
        if (!dpy_) return std::unexpected(lostConnection());
        XSetIOErrorExitHandler(dpy_, &X11ScreenStream::onConnectionLost, this);
        ThreadDisplay trap(dpy_);
        root_ = DefaultRootWindow(dpy_);
        source_ = source;
        int event = 0, error = 0, major = 1, minor = 1;
        shm_ = XShmQueryExtension(dpy_);
        if (XDamageQueryExtension(dpy_, &event, &error) && XDamageQueryVersion(dpy_, &major, &minor))
            damageEvent_ = event;
        major = 0, minor = 4;
        composite_ = XCompositeQueryExtension(dpy_, &event, &error) &&
                     XCompositeQueryVersion(dpy_, &major, &minor) && (major > 0 || minor >= 2);
        render_ = XRenderQueryExtension(dpy_, &event, &error);
        randr_ = XRRQueryExtension(dpy_, &event, &error);
        setUp.unlock();

        XWindowAttributes ra;
        if (!XGetWindowAttributes(dpy_, root_, &ra)) return std::unexpected(takeError());
        visual_ = ra.visual;
        depth_ = ra.depth;

        if (source.window) {
            auto framed = openWindow(*source.window);
            if (!framed) return std::unexpected(framed.error());
        } else {
            area_ = source.area & QRect(0, 0, ra.width, ra.height);
            if (area_.isEmpty())
                return std::unexpected(ScreenStreamError{ScreenStreamError::Kind::outputGone, 0,
                                                         QStringLiteral("The display is not on the screen.")});
            drawable_ = root_;
            grabOrigin_ = area_.topLeft();
        }
        if (damageEvent_ >= 0) damage_ = XDamageCreate(dpy_, source.window ? frame_ : root_, XDamageReportNonEmpty);
        if (!prepareBuffers() || failedSince()) return std::unexpected(takeError());
        return area_;
    }

    std::expected<void, ScreenStreamError> start(int framesPerSecond, FrameHandler onFrame,
                                                 StopHandler onStopped) override {
        if (!dpy_) return std::unexpected(lostConnection());
        if (thread_.joinable()) return {};
        period_ = Nanoseconds(1'000'000'000 / std::max(1, framesPerSecond));
        onFrame_ = std::move(onFrame);
        onStopped_ = std::move(onStopped);
        stopping_ = false;
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0)
            return std::unexpected(ScreenStreamError{ScreenStreamError::Kind::unsupported, errno,
                                                     QString::fromLocal8Bit(std::strerror(errno))});
        thread_ = std::thread([this] { run(); });
        return {};
    }

    void stop() override {
        stopping_ = true;
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof one);  // the thread wakes at once
        }
        if (thread_.joinable()) thread_.join();
        if (wakeFd_ >= 0) ::close(wakeFd_);
        wakeFd_ = -1;
        // Never called again: what they hold goes now, not with the stream.
        onFrame_ = {};
        onStopped_ = {};
    }

    std::int64_t skipped() const override { return skipped_.load(); }

private:
    static void onConnectionLost(Display*, void* self) { static_cast<X11ScreenStream*>(self)->lost_ = true; }

    ScreenStreamError xError(int code) const {
        char text[256] = {};
        XGetErrorText(dpy_, code, text, sizeof text);
        return {ScreenStreamError::Kind::xError, code, QString::fromLocal8Bit(text)};
    }

    // The first error since the last call, after the server answered all.
    ScreenStreamError takeError() {
        if (!lost_) XSync(dpy_, False);
        if (lost_) return lostConnection();
        const int code = streamError;
        streamError = 0;
        return xError(code ? code : BadImplementation);
    }

    bool failedSince() {
        if (!lost_) XSync(dpy_, False);
        const bool failed = lost_ || streamError != 0;
        return failed;
    }

    // A window source: its frame, redirected, read from its pixmap.
    std::expected<void, ScreenStreamError> openWindow(Window window) {
        const ScreenStreamError gone{ScreenStreamError::Kind::windowGone, BadWindow,
                                     QStringLiteral("The window is not there.")};
        if (!composite_)
            return std::unexpected(ScreenStreamError{ScreenStreamError::Kind::unsupported, 0,
                                                     QStringLiteral("The X server cannot redirect windows (Composite).")});
        frame_ = window;
        for (int depth = 0; depth < 64; ++depth) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy_, frame_, &rootReturn, &parent, &children, &count)) return std::unexpected(gone);
            if (children) XFree(children);
            if (parent == 0 || parent == rootReturn) break;
            frame_ = parent;
        }
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy_, frame_, &wa) || wa.map_state != IsViewable) return std::unexpected(gone);
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(dpy_, frame_, root_, 0, 0, &x, &y, &child);
        const int b = wa.border_width;
        area_ = QRect(x - b, y - b, wa.width + 2 * b, wa.height + 2 * b);
        XSelectInput(dpy_, frame_, StructureNotifyMask);
        XCompositeRedirectWindow(dpy_, frame_, CompositeRedirectAutomatic);
        named_ = XCompositeNameWindowPixmap(dpy_, frame_);
        if (failedSince()) {
            streamError = 0;
            return std::unexpected(lost_ ? lostConnection() : gone);
        }
        drawable_ = named_;
        grabOrigin_ = QPoint(0, 0);
        visual_ = wa.visual;
        depth_ = wa.depth;
        return {};
    }

    bool prepareBuffers() {
        pool_ = std::make_shared<BufferPool>();
        const int w = area_.width(), h = area_.height();
        for (std::size_t i = 0; i < pool_->buffers.size(); ++i) {
            XImage* image = nullptr;
            if (shm_) {
                XShmSegmentInfo& info = segments_[i];
                image = XShmCreateImage(dpy_, visual_, unsigned(depth_), ZPixmap, nullptr, &info, unsigned(w),
                                        unsigned(h));
                if (image && image->bits_per_pixel == 32) {
                    const std::size_t bytes = std::size_t(image->bytes_per_line) * std::size_t(h);
                    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
                    void* memory = info.shmid >= 0 ? shmat(info.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
                    if (memory != reinterpret_cast<void*>(-1)) {
                        info.shmaddr = static_cast<char*>(memory);
                        info.readOnly = False;
                        image->data = info.shmaddr;
                        const bool attached = XShmAttach(dpy_, &info) && !failedSince();
                        shmctl(info.shmid, IPC_RMID, nullptr);  // gone with the last detach
                        if (attached) {
                            pool_->buffers[i] = {static_cast<std::uint8_t*>(memory), true, false};
                            images_[i] = image;
                            continue;
                        }
                        streamError = 0;
                        shmdt(memory);
                    } else if (info.shmid >= 0) {
                        shmctl(info.shmid, IPC_RMID, nullptr);
                    }
                    image->data = nullptr;
                }
                if (image) XDestroyImage(image);
                shm_ = false;  // a remote display: read through the socket
            }
            stride_ = qsizetype(w) * 4;
            pool_->buffers[i] = {static_cast<std::uint8_t*>(std::malloc(std::size_t(stride_) * std::size_t(h))), false,
                                 false};
            if (!pool_->buffers[i].memory) return false;
        }
        if (shm_) stride_ = images_[0]->bytes_per_line;
        return true;
    }

    void close() {
        if (!dpy_) return;
        {
            ThreadDisplay trap(dpy_);
            for (XImage*& image : images_) {
                if (!image) continue;
                image->data = nullptr;  // the pool's
                XDestroyImage(image);
                image = nullptr;
            }
            for (auto& [window, picture] : pictures_) XRenderFreePicture(dpy_, picture.picture);
            pictures_.clear();
            if (patch_) XFreePixmap(dpy_, patch_);
            patch_ = 0;
        }
        // Closing gives back everything else: redirections, damage, the
        // server's side of the shared memory.
        XThreads::close(dpy_);
        dpy_ = nullptr;
        pool_.reset();
    }

    // ---- The reading thread

    void run() {
        ThreadDisplay trap(dpy_);
        const HostClock& clock = HostClock::current();
        std::int64_t tick = monotonic();  // the pacing grid while pictures change
        bool dirty = true;  // the first picture is always read
        bool windowGone = false;
        std::int64_t lastSentAt = 0;  // monotonic, for the repeat's deadline
        bool sentAny = false;
        const bool checksOutput = randr_ && !source_.output.isEmpty();
        std::int64_t outputCheckAt = tick + kOutputCheck.count();
        while (!stopping_) {
            if (auto error = readEvents(dirty, windowGone)) return stopped(*error);
            if (checksOutput && monotonic() >= outputCheckAt) {
                outputCheckAt = monotonic() + kOutputCheck.count();
                if (!outputPresent())
                    return stopped({ScreenStreamError::Kind::outputGone, 0,
                                    QStringLiteral("The recorded display was disconnected.")});
            }
            const Nanoseconds now = clock.now();
            bool grabbed = false;
            if (!windowGone && dirty) {
                const int index = pool_->take();
                if (index < 0) {
                    ++skipped_;  // every buffer is with the encoder; try again next tick
                } else {
                    if (damage_) XDamageSubtract(dpy_, damage_, 0, 0);
                    const Nanoseconds at = clock.now();
                    if (auto error = grab(index)) {
                        pool_->give(index);
                        return stopped(*error);
                    }
                    dirty = false;
                    grabbed = true;
                    sentAny = true;
                    lastSentAt = monotonic();
                    send(index, at);
                }
            } else if (sentAny && monotonic() - lastSentAt >= kStillRepeat.count()) {
                lastSentAt = monotonic();
                ScreenFrame again;
                again.time = now;
                again.size = area_.size();
                onFrame_(std::move(again));
            }
            if (!damage_) dirty = true;  // nothing tells changes: read every tick
            tick = nextTick(tick, grabbed || dirty);
            if (grabbed || dirty || windowGone) {
                sleepUntil(tick, false);
                continue;
            }
            // Still: sleep until the server reports a change, the repeat or
            // the output check is due. A change reported within the period of
            // the tick that found the screen still is that tick's picture,
            // read late (on a busy machine the tick often comes straight
            // after the picture before, before the next change): the grid
            // stays and no tick has two pictures. A later one starts a new grid.
            std::int64_t until = checksOutput ? outputCheckAt : std::numeric_limits<std::int64_t>::max();
            if (sentAny) until = std::min(until, lastSentAt + kStillRepeat.count());
            if (!sleepUntil(std::max(until, tick), true)) continue;
            const std::int64_t current = monotonic();
            tick = current < tick ? tick - period_.count() : current;
        }
    }

    void stopped(const ScreenStreamError& error) {
        if (onStopped_) onStopped_(error);
    }

    static std::int64_t monotonic() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    // The tick after `tick`, one period on.
    std::int64_t nextTick(std::int64_t tick, bool changing) {
        const std::int64_t period = period_.count();
        std::int64_t at = tick + period;
        const std::int64_t current = monotonic();
        if (at < current - period) {
            // Fell behind (a busy machine): do not race to catch up. While
            // the screen changes, the ticks missed are pictures skipped. The
            // next is the last tick gone by, on the same grid: starting a
            // new one now would lose part of a period each time, pictures
            // neither read nor counted.
            const std::int64_t missed = (current - at) / period;
            if (changing) skipped_ += missed;
            at += missed * period;
        }
        return at;
    }

    // Sleeps until the monotonic time `at`, or until stop() and, with
    // `events`, until the server sends something. True when woken early.
    bool sleepUntil(std::int64_t at, bool events) {
        const int fd = ConnectionNumber(dpy_);
        // Events read meanwhile, during a round trip, wait in the library's
        // queue: the connection will not tell of them again.
        if (events && XEventsQueued(dpy_, QueuedAfterFlush) > 0) return true;
        for (;;) {
            if (stopping_) return true;
            const std::int64_t left = at - monotonic();
            if (left <= 0) return false;
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
            const timespec timeout{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
            const int ready = ppoll(fds, events ? 2 : 1, &timeout, nullptr);
            if (ready < 0 && errno != EINTR) return true;
            if (ready > 0) return true;
        }
    }

    // Reads what the server sent; an error ends the stream.
    std::optional<ScreenStreamError> readEvents(bool& dirty, bool& windowGone) {
        if (lost_) return lostConnection();
        while (XPending(dpy_) > 0) {
            XEvent event;
            XNextEvent(dpy_, &event);
            if (damageEvent_ >= 0 && event.type == damageEvent_ + XDamageNotify) {
                dirty = true;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == frame_) {
                // The window's last picture stays in its pixmap; the
                // recorder notices the window is gone and ends the take.
                windowGone = true;
                damage_ = 0;  // destroyed with the window
            }
        }
        if (lost_) return lostConnection();
        if (streamError != 0 && !windowGone) {
            const int code = streamError;
            streamError = 0;
            return xError(code);
        }
        streamError = 0;
        return std::nullopt;
    }

    bool outputPresent() {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, root_, True, &count);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            char* name = XGetAtomName(dpy_, monitors[i].name);
            if (name) {
                found = QString::fromUtf8(name) == source_.output;
                XFree(name);
            }
        }
        if (monitors) XRRFreeMonitors(monitors);
        if (found) return true;
        // Without monitors the screens are named after their outputs.
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root_);
        if (!res) return lost_;  // cannot tell: only a lost connection says more
        for (int i = 0; i < res->noutput && !found; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(dpy_, res, res->outputs[i]);
            if (!info) continue;
            found = info->connection == RR_Connected && info->crtc != 0 &&
                    QString::fromUtf8(info->name, info->nameLen) == source_.output;
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(res);
        return found || lost_;
    }

    // The server's first write into a shared segment faults in each of its
    // pages one by one, which on a busy machine takes longer than all the
    // rest of a start. The first picture comes through the connection
    // instead, in strips small enough for buffers both sides reuse, a few
    // in flight; meanwhile our side of its segment is mapped in one go.
    // False when the server sent something else than whole 32-bit lines.
    bool readInStrips(std::uint8_t* memory) {
        constexpr qsizetype kStripBytes = 120 * 1024;  // below malloc's threshold for a fresh mapping
        constexpr std::size_t kInFlight = 4;
        const int w = area_.width(), h = area_.height();
        const qsizetype line = qsizetype(w) * 4;
        const int lines = int(std::max<qsizetype>(1, kStripBytes / line));
        xcb_connection_t* c = XGetXCBConnection(dpy_);
        std::deque<std::pair<int, xcb_get_image_cookie_t>> asked;
        int next = 0;
        auto ask = [&] {
            const int n = std::min(lines, h - next);
            asked.emplace_back(next, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(drawable_),
                                                   std::int16_t(grabOrigin_.x()), std::int16_t(grabOrigin_.y() + next),
                                                   std::uint16_t(w), std::uint16_t(n), ~0u));
            next += n;
        };
        while (next < h && asked.size() < kInFlight) ask();
        xcb_flush(c);
#ifdef MADV_POPULATE_WRITE
        ::madvise(memory, std::size_t(stride_) * std::size_t(h), MADV_POPULATE_WRITE);
#endif
        bool whole = true;
        while (!asked.empty()) {
            const auto [y, cookie] = asked.front();
            asked.pop_front();
            if (next < h) {
                ask();
                xcb_flush(c);
            }
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, &error);
            const int n = std::min(lines, h - y);
            if (reply && !error && xcb_get_image_data_length(reply) == line * n) {
                const std::uint8_t* data = xcb_get_image_data(reply);
                for (int row = 0; row < n; ++row)
                    std::memcpy(memory + std::size_t(y + row) * std::size_t(stride_), data + std::size_t(row) * std::size_t(line),
                                std::size_t(line));
            } else {
                whole = false;  // the rest is still read, to keep the replies in step
            }
            std::free(reply);
            std::free(error);
        }
        return whole;
    }

    std::optional<ScreenStreamError> grab(int index) {
        std::uint8_t* memory = pool_->buffers[std::size_t(index)].memory;
        const int w = area_.width(), h = area_.height();
        if (shm_ && !readAny_) {
            readAny_ = true;
            if (readInStrips(memory)) {
                if (!source_.window) leaveOutOurWindows(memory);
                return std::nullopt;
            }
        }
        if (shm_) {
            // The reply says whether it worked: no round trip more to ask.
            if (!XShmGetImage(dpy_, drawable_, images_[std::size_t(index)], grabOrigin_.x(), grabOrigin_.y(),
                              AllPlanes) ||
                lost_ || streamError != 0)
                return takeError();
        } else {
            XImage* image = XGetImage(dpy_, drawable_, grabOrigin_.x(), grabOrigin_.y(), unsigned(w), unsigned(h),
                                      AllPlanes, ZPixmap);
            if (!image || failedSince() || image->bits_per_pixel != 32) {
                if (image) XDestroyImage(image);
                return takeError();
            }
            for (int y = 0; y < h; ++y)
                std::memcpy(memory + std::size_t(y) * std::size_t(stride_), image->data + std::size_t(y) * std::size_t(image->bytes_per_line),
                            std::size_t(w) * 4);
            XDestroyImage(image);
        }
        if (!source_.window) leaveOutOurWindows(memory);
        return std::nullopt;
    }

    void send(int index, Nanoseconds at) {
        ScreenFrame frame;
        frame.time = at;
        frame.bits = pool_->buffers[std::size_t(index)].memory;
        frame.stride = stride_;
        frame.size = area_.size();
        std::shared_ptr<BufferPool> pool = pool_;
        frame.keep = std::shared_ptr<const void>(frame.bits, [pool, index](const void*) { pool->give(index); });
        onFrame_(std::move(frame));
    }

    // ---- Leaving our windows out

    // Our registered windows that show over the captured area.
    std::vector<Covered> ourWindows() {
        std::vector<Covered> found;
        const std::vector<quintptr> ids = CaptureExclusion::windows();
        if (ids.empty()) return found;
        xcb_connection_t* c = XGetXCBConnection(dpy_);
        XFlush(dpy_);
        struct Asked {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t origin;
        };
        std::vector<Asked> asked;
        for (quintptr id : ids) {
            const auto w = xcb_window_t(id);
            asked.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                             xcb_translate_coordinates(c, w, xcb_window_t(root_), 0, 0)});
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            xcb_generic_error_t* e1 = nullptr;
            xcb_generic_error_t* e2 = nullptr;
            xcb_generic_error_t* e3 = nullptr;
            auto* a = xcb_get_window_attributes_reply(c, asked[i].attributes, &e1);
            auto* g = xcb_get_geometry_reply(c, asked[i].geometry, &e2);
            auto* t = xcb_translate_coordinates_reply(c, asked[i].origin, &e3);
            if (a && g && t && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class != XCB_WINDOW_CLASS_INPUT_ONLY) {
                const int b = g->border_width;
                const QRect rect = QRect(t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b) & area_;
                if (!rect.isEmpty()) found.push_back({Window(ids[i]), rect});
            }
            std::free(a);
            std::free(g);
            std::free(t);
            std::free(e1);
            std::free(e2);
            std::free(e3);
        }
        return found;
    }

    // The child of the root that holds `window`.
    Window topLevelOf(Window window) {
        for (int depth = 0; depth < 64; ++depth) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy_, window, &rootReturn, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == 0 || parent == rootReturn) return window;
            window = parent;
        }
        return window;
    }

    // Replaces the pixels of our windows in `memory` with what the windows
    // beneath them show: every other top-level window, redirected so that
    // its covered parts exist, composited bottom to top over the desktop's
    // background into a patch. Without Composite and Render they stay.
    void leaveOutOurWindows(std::uint8_t* memory) {
        if (!composite_ || !render_) return;
        const std::vector<Covered> covered = ourWindows();
        if (covered.empty()) {
            streamError = 0;
            return;
        }
        QRect bounds;
        std::unordered_set<Window> ours;
        for (const Covered& c : covered) {
            bounds |= c.rect;
            ours.insert(topLevelOf(c.window));
        }
        if (!ensurePatch(bounds.size())) {
            streamError = 0;
            return;
        }
        XRenderPictFormat* rootFormat = XRenderFindVisualFormat(dpy_, visual_);
        if (!rootFormat) return;
        Picture patch = XRenderCreatePicture(dpy_, patch_, rootFormat, 0, nullptr);
        paintBackground(patch, bounds);

        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy_, root_, &rootReturn, &parent, &children, &count)) {
            xcb_connection_t* c = XGetXCBConnection(dpy_);
            XFlush(dpy_);
            std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
            for (unsigned i = 0; i < count; ++i)
                asked.emplace_back(xcb_get_window_attributes(c, xcb_window_t(children[i])),
                                   xcb_get_geometry(c, xcb_window_t(children[i])));
            for (unsigned i = 0; i < count; ++i) {  // bottom to top
                xcb_generic_error_t* e1 = nullptr;
                xcb_generic_error_t* e2 = nullptr;
                auto* a = xcb_get_window_attributes_reply(c, asked[i].first, &e1);
                auto* g = xcb_get_geometry_reply(c, asked[i].second, &e2);
                const Window w = children[i];
                if (a && g && !ours.contains(w) && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                    a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                    const int b = g->border_width;
                    composite(patch, bounds, w, QRect(g->x + b, g->y + b, g->width, g->height), a->visual);
                }
                std::free(a);
                std::free(g);
                std::free(e1);
                std::free(e2);
            }
            if (children) XFree(children);
        }
        XRenderFreePicture(dpy_, patch);
        if (failedSince()) {
            // A window went away meanwhile: its picture is stale. Next time.
            streamError = 0;
            dropPictures();
            return;
        }
        XImage* image = XGetImage(dpy_, patch_, 0, 0, unsigned(bounds.width()), unsigned(bounds.height()), AllPlanes,
                                  ZPixmap);
        if (!image || failedSince() || image->bits_per_pixel != 32) {
            if (image) XDestroyImage(image);
            streamError = 0;
            return;
        }
        for (const Covered& c : covered)
            for (int y = c.rect.top(); y <= c.rect.bottom(); ++y) {
                const int py = y - bounds.y(), px = c.rect.x() - bounds.x();
                std::memcpy(memory + std::size_t(y - area_.y()) * std::size_t(stride_) + std::size_t(c.rect.x() - area_.x()) * 4,
                            image->data + std::size_t(py) * std::size_t(image->bytes_per_line) + std::size_t(px) * 4,
                            std::size_t(c.rect.width()) * 4);
            }
        XDestroyImage(image);
    }

    bool ensurePatch(QSize size) {
        if (patch_ && patchSize_.width() >= size.width() && patchSize_.height() >= size.height()) return true;
        if (patch_) XFreePixmap(dpy_, patch_);
        patchSize_ = size.expandedTo(patchSize_);
        patch_ = XCreatePixmap(dpy_, root_, unsigned(patchSize_.width()), unsigned(patchSize_.height()),
                               unsigned(depth_));
        return !failedSince();
    }

    // The desktop's background (the pixmap wallpaper setters publish), else black.
    void paintBackground(Picture patch, const QRect& bounds) {
        XRenderColor black{0, 0, 0, 0xffff};
        XRenderFillRectangle(dpy_, PictOpSrc, patch, &black, 0, 0, unsigned(bounds.width()),
                             unsigned(bounds.height()));
        const Atom property = XInternAtom(dpy_, "_XROOTPMAP_ID", True);
        if (property == 0) return;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, root_, property, 0, 1, False, XA_PIXMAP, &type, &format, &items, &after,
                               &data) == Success &&
            type == XA_PIXMAP && format == 32 && items == 1) {
            const Pixmap background = *reinterpret_cast<Pixmap*>(data);
            XRenderPictFormat* f = XRenderFindVisualFormat(dpy_, visual_);
            if (f) {
                XRenderPictureAttributes pa{};
                pa.repeat = RepeatNormal;
                Picture source = XRenderCreatePicture(dpy_, background, f, CPRepeat, &pa);
                XRenderComposite(dpy_, PictOpSrc, source, 0, patch, bounds.x(), bounds.y(), 0, 0, 0, 0,
                                 unsigned(bounds.width()), unsigned(bounds.height()));
                XRenderFreePicture(dpy_, source);
            }
        }
        if (data) XFree(data);
        if (failedSince()) streamError = 0;  // a stale background pixmap: black it is
    }

    // Draws the part of `window` (its inside at `inside`, root pixels) that
    // falls in `bounds` onto the patch.
    void composite(Picture patch, const QRect& bounds, Window window, const QRect& inside, xcb_visualid_t visualId) {
        const QRect part = inside & bounds;
        if (part.isEmpty()) return;
        auto it = pictures_.find(window);
        if (it == pictures_.end()) {
            // Redirected, a window keeps its covered parts in a pixmap of its own.
            if (!redirected_.contains(window)) {
                XCompositeRedirectWindow(dpy_, window, CompositeRedirectAutomatic);
                redirected_.insert(window);
            }
            XRenderPictFormat* format = nullptr;
            XVisualInfo wanted{};
            wanted.visualid = visualId;
            int n = 0;
            if (XVisualInfo* info = XGetVisualInfo(dpy_, VisualIDMask, &wanted, &n)) {
                if (n > 0) format = XRenderFindVisualFormat(dpy_, info[0].visual);
                XFree(info);
            }
            if (!format) return;
            XRenderPictureAttributes pa{};
            pa.subwindow_mode = IncludeInferiors;
            const Picture picture = XRenderCreatePicture(dpy_, window, format, CPSubwindowMode, &pa);
            const bool alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
            it = pictures_.emplace(window, PictureOf{picture, alpha}).first;
        }
        XRenderComposite(dpy_, it->second.alpha ? PictOpOver : PictOpSrc, it->second.picture, 0, patch,
                         part.x() - inside.x(), part.y() - inside.y(), 0, 0, part.x() - bounds.x(),
                         part.y() - bounds.y(), unsigned(part.width()), unsigned(part.height()));
    }

    void dropPictures() {
        for (auto& [window, picture] : pictures_) XRenderFreePicture(dpy_, picture.picture);
        pictures_.clear();
        failedSince();
        streamError = 0;
    }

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

}  // namespace

std::unique_ptr<ScreenStream> ScreenStream::create() { return std::make_unique<X11ScreenStream>(); }

std::optional<QRect> windowFrame(quint32 window) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    xcb_window_t frame = window;
    for (int depth = 0; depth < 64; ++depth) {
        xcb_generic_error_t* error = nullptr;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), &error);
        std::free(error);
        if (!tree) return std::nullopt;
        const bool top = tree->parent == XCB_NONE || tree->parent == tree->root;
        const xcb_window_t root = tree->root, parent = tree->parent;
        std::free(tree);
        if (top) {
            xcb_generic_error_t* e1 = nullptr;
            xcb_generic_error_t* e2 = nullptr;
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), &e1);
            auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, frame, root, 0, 0), &e2);
            std::optional<QRect> rect;
            if (g && t) {
                const int b = g->border_width;
                rect = QRect(t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b);
            }
            std::free(g);
            std::free(t);
            std::free(e1);
            std::free(e2);
            return rect;
        }
        frame = parent;
    }
    return std::nullopt;
}

}  // namespace pelmar
