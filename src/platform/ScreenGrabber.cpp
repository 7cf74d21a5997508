#include "platform/ScreenGrabber.h"

#include "platform/CaptureExclusion.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace pelmar::ScreenGrabber {

namespace {

// Xlib's error handler is one per process and its default ends the process.
// Ours records errors of the grabbing thread's own connection and hands every
// other error to whoever was installed before.
constexpr int kConnectionLost = -1;

struct Trap {
    Display* dpy = nullptr;
    int code = 0;
};
thread_local Trap trap;

std::mutex handlerMutex;
std::atomic<XErrorHandler> chained{nullptr};

int onXError(Display* dpy, XErrorEvent* event) {
    if (dpy == trap.dpy) {
        if (trap.code == 0) trap.code = event->error_code;
        return 0;
    }
    if (XErrorHandler previous = chained.load()) return previous(dpy, event);
    return 0;
}

void onConnectionLost(Display* dpy, void*) {
    // Returning keeps the process alive; Xlib marks the connection dead.
    if (dpy == trap.dpy) trap.code = kConnectionLost;
}

// Puts our handler (back) in place; someone may have replaced it since.
void installHandler() {
    std::lock_guard lock(handlerMutex);
    XErrorHandler old = XSetErrorHandler(onXError);
    if (old != onXError) chained.store(old);
}

// One X connection for one grab, owned by the calling thread.
class Connection {
public:
    Connection() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        trap = {dpy_, 0};
        XSetIOErrorExitHandler(dpy_, onConnectionLost, nullptr);
    }
    ~Connection() {
        if (!dpy_) return;
        XCloseDisplay(dpy_);
        trap = {};
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return dpy_; }
    explicit operator bool() const { return dpy_ != nullptr; }

    // Waits for the server to answer everything sent so far; returns the
    // first error since the last call, or 0.
    int takeError() {
        if (trap.code != kConnectionLost) XSync(dpy_, False);
        int code = trap.code;
        if (code != kConnectionLost) trap.code = 0;
        return code;
    }

    QString describe(int code) const {
        if (code == kConnectionLost) return QStringLiteral("The connection to the X display was lost.");
        char text[256] = {};
        XGetErrorText(dpy_, code, text, sizeof text);
        return QStringLiteral("The X server refused to read the screen: %1.")
            .arg(QString::fromLocal8Bit(text));
    }

private:
    Display* dpy_;
};

// Grabs are serialised, connection and all: one grab must never see a window
// that another has just mapped back, nor map back one that the other still
// hides; and libXext keeps its per-display extension records in a list that
// it reads without a lock, so opening, using and closing connections that use
// MIT-SHM from several threads at once crashes.
std::mutex grabMutex;

// Unmaps the registered windows that are viewable and meet `area`, waits
// until the server has them unmapped, and maps them again when it goes.
class HiddenWindows {
public:
    HiddenWindows(Connection& c, Window root, const QRect& area) : c_(c) {
        Display* dpy = c.get();
        // Without a compositor the windows under a hidden panel must redraw the
        // uncovered area themselves; damage on the root tells when they have.
        int damageEvent = 0, damageError = 0;
        Damage damage = 0;
        if (XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
            damageEvent_ = damageEvent;
            damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
        }
        for (quintptr id : CaptureExclusion::windows()) {
            const Window w = static_cast<Window>(id);
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) continue;
            int x = 0, y = 0;
            Window child = None;
            if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) continue;
            const int b = a.border_width;
            if (!QRect(x - b, y - b, a.width + 2 * b, a.height + 2 * b).intersects(area)) continue;
            XUnmapWindow(dpy, w);
            hidden_.push_back(w);
        }
        c.takeError();  // a registered window may be gone already
        if (hidden_.empty()) {
            if (damage) XDamageDestroy(dpy, damage);
            c.takeError();
            return;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            bool allGone = true;
            for (Window w : hidden_) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) allGone = false;
            }
            c.takeError();
            if (allGone) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        waitForRepaint(damage);
    }

    ~HiddenWindows() {
        if (hidden_.empty()) return;
        for (Window w : hidden_) XMapWindow(c_.get(), w);
        c_.takeError();
    }

    HiddenWindows(const HiddenWindows&) = delete;
    // Waits until the screen has been quiet for a moment after the unmap:
    // the server paints backgrounds at once, clients repaint on Expose. The
    // wait is bounded, so a client that never repaints costs half a second.
    void waitForRepaint(Damage damage) {
        Display* dpy = c_.get();
        if (!damage) return;
        XSync(dpy, False);
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto hardStop = start + std::chrono::milliseconds(500);
        auto lastDamage = start;
        const auto quiet = std::chrono::milliseconds(60);
        while (true) {
            while (XPending(dpy) > 0) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == damageEvent_ + XDamageNotify) lastDamage = clock::now();
            }
            const auto now = clock::now();
            if (now >= hardStop || now - lastDamage >= quiet) break;
            const auto until = std::min(hardStop, lastDamage + quiet);
            pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            poll(&pfd, 1, int(std::max<long long>(1, ms)));
        }
        XDamageDestroy(dpy, damage);
        c_.takeError();
    }

    HiddenWindows& operator=(const HiddenWindows&) = delete;

private:
    Connection& c_;
    std::vector<Window> hidden_;
    int damageEvent_ = 0;
};

int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / max);
}

QImage toImage(XImage* img) {
    QImage out(img->width, img->height, QImage::Format_RGB32);
    if (out.isNull()) return out;
    const bool native = img->byte_order ==
                        (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    if (img->bits_per_pixel == 32 && native && img->red_mask == 0xff0000 &&
        img->green_mask == 0xff00 && img->blue_mask == 0xff) {
        for (int y = 0; y < img->height; ++y) {
            auto* dst = reinterpret_cast<quint32*>(out.scanLine(y));
            const auto* src = reinterpret_cast<const quint32*>(img->data + std::size_t(y) * img->bytes_per_line);
            for (int x = 0; x < img->width; ++x) dst[x] = src[x] | 0xff000000u;  // one pass over the pixels
        }
        return out;
    }
    for (int y = 0; y < img->height; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < img->width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            dst[x] = qRgb(channel(p, img->red_mask), channel(p, img->green_mask),
                          channel(p, img->blue_mask));
        }
    }
    return out;
}

// Shared memory spares the copy through the socket; it fails on a remote
// display or where the server has no MIT-SHM, and then nullopt sends us to
// the plain request.
std::optional<QImage> grabShm(Connection& c, Window root, const XWindowAttributes& ra,
                              const QRect& r) {
    Display* dpy = c.get();
    if (!XShmQueryExtension(dpy)) return std::nullopt;
    XShmSegmentInfo info{};
    XImage* img = XShmCreateImage(dpy, ra.visual, unsigned(ra.depth), ZPixmap, nullptr, &info,
                                  unsigned(r.width()), unsigned(r.height()));
    if (!img) return std::nullopt;
    const std::size_t bytes = std::size_t(img->bytes_per_line) * std::size_t(img->height);
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        XDestroyImage(img);
        return std::nullopt;
    }
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        XDestroyImage(img);
        return std::nullopt;
    }
    img->data = info.shmaddr;
    info.readOnly = False;

    const bool attached = XShmAttach(dpy, &info) && c.takeError() == 0;
    // Marked for removal now, so the segment goes even if we never detach.
    shmctl(info.shmid, IPC_RMID, nullptr);
    QImage out;
    if (attached) {
        if (XShmGetImage(dpy, root, img, r.x(), r.y(), AllPlanes) && c.takeError() == 0)
            out = toImage(img);
        XShmDetach(dpy, &info);
        c.takeError();
    }
    shmdt(info.shmaddr);
    img->data = nullptr;  // not ours to free through Xlib
    XDestroyImage(img);
    if (out.isNull()) return std::nullopt;
    return out;
}

std::expected<QImage, QString> grabCore(Connection& c, Window root, const QRect& r) {
    XImage* img = XGetImage(c.get(), root, r.x(), r.y(), unsigned(r.width()),
                            unsigned(r.height()), AllPlanes, ZPixmap);
    const int error = c.takeError();
    if (!img || error) {
        if (img) XDestroyImage(img);
        if (error) return std::unexpected(c.describe(error));
        return std::unexpected(QStringLiteral("The X server did not return the screen image."));
    }
    QImage out = toImage(img);
    XDestroyImage(img);
    if (out.isNull()) return std::unexpected(QStringLiteral("The screen image is too large."));
    return out;
}

}  // namespace

std::expected<QImage, QString> grab(const QRect& deviceRect) {
    if (deviceRect.width() <= 0 || deviceRect.height() <= 0)
        return std::unexpected(QStringLiteral("The rectangle to capture is empty."));

    std::lock_guard lock(grabMutex);
    installHandler();
    Connection c;
    if (!c) return std::unexpected(QStringLiteral("Could not connect to the X display."));
    Display* dpy = c.get();
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes ra;
    if (!XGetWindowAttributes(dpy, root, &ra) || c.takeError())
        return std::unexpected(QStringLiteral("Could not read the X root window."));

    const auto blank = [&]() -> std::expected<QImage, QString> {
        QImage image(deviceRect.size(), QImage::Format_RGB32);
        if (image.isNull()) return std::unexpected(QStringLiteral("The screen image is too large."));
        image.fill(Qt::black);
        return image;
    };
    const QRect clip = deviceRect & QRect(0, 0, ra.width, ra.height);
    if (clip.isEmpty()) return blank();

    std::expected<QImage, QString> part;
    {
        HiddenWindows hidden(c, root, clip);
        if (auto shm = grabShm(c, root, ra, clip))
            part = std::move(*shm);
        else
            part = grabCore(c, root, clip);
    }
    if (!part) return std::unexpected(part.error());
    // The whole rectangle is on screen: no black border to add, so no second copy.
    if (clip == deviceRect) return std::move(*part);
    auto framed = blank();
    if (!framed) return framed;
    QImage& result = *framed;

    const QPoint at = clip.topLeft() - deviceRect.topLeft();
    for (int y = 0; y < part->height(); ++y)
        std::memcpy(result.scanLine(at.y() + y) + std::size_t(at.x()) * 4, part->constScanLine(y),
                    std::size_t(part->width()) * 4);
    return result;
}

}  // namespace pelmar::ScreenGrabber
