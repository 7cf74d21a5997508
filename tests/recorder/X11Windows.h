#pragma once

// Windows for the recording tests: plain ones the server paints itself, and
// a screen that changes every frame. Each on an X connection of its own.
#include "support/TestSupport.h"

#include <QImage>
#include <QRect>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>
#include <time.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pelmar::test {

// A plain window on a connection of its own, painted by the server from its
// background (a colour or a picture), also where it was covered.
class PlainWindow {
public:
    // `managed`: a window the window manager frames and places, if one runs.
    PlainWindow(const QRect& rect, QRgb colour, const QImage& picture = {}, bool managed = false) : rect_(rect) {
        dpy_ = XOpenDisplay(nullptr);
        const int screen = DefaultScreen(dpy_);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = managed ? False : True;
        unsigned long mask = CWOverrideRedirect;
        if (!picture.isNull()) {
            QImage pic = picture.convertToFormat(QImage::Format_RGB32);
            pixmap_ = XCreatePixmap(dpy_, RootWindow(dpy_, screen), unsigned(rect.width()), unsigned(rect.height()), 24);
            XImage* img = XCreateImage(dpy_, DefaultVisual(dpy_, screen), 24, ZPixmap, 0,
                                       reinterpret_cast<char*>(pic.bits()), unsigned(pic.width()),
                                       unsigned(pic.height()), 32, int(pic.bytesPerLine()));
            GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
            XPutImage(dpy_, pixmap_, gc, img, 0, 0, 0, 0, unsigned(pic.width()), unsigned(pic.height()));
            XFreeGC(dpy_, gc);
            img->data = nullptr;
            XDestroyImage(img);
            attrs.background_pixmap = pixmap_;
            mask |= CWBackPixmap;
        } else {
            attrs.background_pixel = colour & 0xffffff;
            mask |= CWBackPixel;
        }
        window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), rect.x(), rect.y(), unsigned(rect.width()),
                                unsigned(rect.height()), 0, 24, InputOutput, DefaultVisual(dpy_, screen), mask, &attrs);
        XMapRaised(dpy_, window_);
        XSync(dpy_, False);
        waitUntil([this] { return viewable(); });
    }
    ~PlainWindow() {
        destroy();
        if (pixmap_) XFreePixmap(dpy_, pixmap_);
        XCloseDisplay(dpy_);
    }

    bool viewable() {
        XWindowAttributes a;
        return window_ && XGetWindowAttributes(dpy_, window_, &a) && a.map_state == IsViewable;
    }
    void moveBy(int dx, int dy) {
        rect_.translate(dx, dy);
        XMoveWindow(dpy_, window_, rect_.x(), rect_.y());
        XSync(dpy_, False);
    }
    void destroy() {
        if (!window_) return;
        XDestroyWindow(dpy_, window_);
        XSync(dpy_, False);
        window_ = 0;
    }
    quint32 id() const { return quint32(window_); }
    // Whether a window manager put the window in a frame of its own.
    bool framed() {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy_, window_, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent != root;
    }

private:
    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    Pixmap pixmap_ = 0;
    QRect rect_;
};

// A window over the whole 1920 x 1080 screen, above every other and
// outside any window manager's reach, mapped.
inline ::Window mapFullScreen(Display* dpy) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(dpy, w);
    return w;
}

// A full-screen window painted a new colour every 16 ms, its corner every 4 ms.
class Animation {
public:
    Animation() {
        thread_ = std::thread([this] {
            Display* dpy = XOpenDisplay(nullptr);
            const ::Window w = mapFullScreen(dpy);
            GC gc = XCreateGC(dpy, w, 0, nullptr);
            for (unsigned long n = 0; !stop_; ++n) {
                // The whole screen every 16 ms; a corner in between, so that
                // on a busy machine, where this thread wakes late, no 30 Hz
                // tick of the recorder still finds the screen unchanged.
                XSetForeground(dpy, gc, (n * 0x1f3b57) & 0xffffff);
                if (n % 4 == 0)
                    XFillRectangle(dpy, w, gc, 0, 0, 1920, 1080);
                else
                    XFillRectangle(dpy, w, gc, 0, 0, 16, 16);
                XSync(dpy, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            XFreeGC(dpy, gc);
            XDestroyWindow(dpy, w);
            XCloseDisplay(dpy);
        });
    }
    ~Animation() {
        stop_ = true;
        thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// A full-screen window showing pictures numbered 0, 1, 2… at 30 a second on
// the monotonic clock, each up to 32 ms late as a busy video player's are,
// never less than 19 ms after the one before; a picture is one fill of a grey
// that tells its number modulo kLevels. Over its lateness, a fixed grid of
// 30 turns a second in any phase but one 4% wide has turns that two of its
// pictures fall into together.
class NumberedPictures {
public:
    static constexpr int kLevels = 32;  // greys 8 apart, told apart after encoding

    NumberedPictures() {
        thread_ = std::thread([this] {
            Display* dpy = XOpenDisplay(nullptr);
            const ::Window w = mapFullScreen(dpy);
            GC gc = XCreateGC(dpy, w, 0, nullptr);
            XSync(dpy, False);
            const std::int64_t origin = monotonic();
            for (int n = 0; !stop_; ++n) {
                const std::int64_t at = origin + std::int64_t(n) * 1'000'000'000 / 30 + kLateMs[n % 11] * 1'000'000;
                const timespec due{time_t(at / 1'000'000'000), long(at % 1'000'000'000)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                const unsigned long grey = unsigned(n % kLevels) * 8 + 4;
                XSetForeground(dpy, gc, grey << 16 | grey << 8 | grey);
                XFillRectangle(dpy, w, gc, 0, 0, 1920, 1080);
                XSync(dpy, False);
                std::lock_guard lock(mutex_);
                shownAt_.push_back(monotonic());
            }
            XFreeGC(dpy, gc);
            XDestroyWindow(dpy, w);
            XCloseDisplay(dpy);
        });
        waitUntil([this] { return !shownAt().empty(); });
    }
    ~NumberedPictures() {
        stop_ = true;
        thread_.join();
    }
    NumberedPictures(const NumberedPictures&) = delete;
    NumberedPictures& operator=(const NumberedPictures&) = delete;

    // When each picture was on the screen, monotonic nanoseconds.
    std::vector<std::int64_t> shownAt() const {
        std::lock_guard lock(mutex_);
        return shownAt_;
    }
    // The number modulo kLevels of a picture with this grey.
    static int numberOf(int grey) { return std::clamp(grey / 8, 0, kLevels - 1); }

    static std::int64_t monotonic() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

private:
    static constexpr std::int64_t kLateMs[11] = {0, 14, 0, 10, 24, 10, 19, 32, 19, 5, 0};

    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::int64_t> shownAt_;
};

}  // namespace pelmar::test
