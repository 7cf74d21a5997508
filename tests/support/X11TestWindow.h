#pragma once

// Plain X windows for tests that read the screen back. Header-only so that
// any test binary on the x11 label can use it without linking anything new.

#include "support/TestSupport.h"

#include <QImage>
#include <QRect>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pelmar::test {

// A known picture for every root pixel: red and green follow x and y, blue
// tells the 256-pixel tiles apart, so any offset or swap shows.
inline QImage rootPattern(QSize size = {1920, 1080}) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, ((x >> 8) << 5 | (y >> 8) << 2) & 255);
    }
    return image;
}

// An override-redirect window on its own connection whose background is a
// picture, so the server itself paints it (also after it was covered).
class X11Window {
public:
    X11Window(const QRect& rootRect, const QImage& picture) : rect_(rootRect) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) throw std::runtime_error("no X display");
        const int screen = DefaultScreen(dpy_);
        // ::Window is X11's; pelmar::test::Window (PelmarProcess.h) may share the unit.
        const ::Window root = RootWindow(dpy_, screen);
        Visual* visual = DefaultVisual(dpy_, screen);
        const int depth = DefaultDepth(dpy_, screen);
        if (depth != 24 || visual->red_mask != 0xff0000)
            throw std::runtime_error("the test X server is not 24-bit TrueColor");

        if (picture.size() != rootRect.size())
            throw std::runtime_error("the picture must be as large as the window");
        QImage pic = picture.convertToFormat(QImage::Format_RGB32);
        pixmap_ = XCreatePixmap(dpy_, root, unsigned(rect_.width()), unsigned(rect_.height()),
                                unsigned(depth));
        XImage* img = XCreateImage(dpy_, visual, unsigned(depth), ZPixmap, 0,
                                   reinterpret_cast<char*>(pic.bits()), unsigned(pic.width()),
                                   unsigned(pic.height()), 32, int(pic.bytesPerLine()));
        GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
        XPutImage(dpy_, pixmap_, gc, img, 0, 0, 0, 0, unsigned(pic.width()),
                  unsigned(pic.height()));
        XFreeGC(dpy_, gc);
        img->data = nullptr;
        XDestroyImage(img);

        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixmap = pixmap_;
        window_ = XCreateWindow(dpy_, root, rect_.x(), rect_.y(), unsigned(rect_.width()),
                                unsigned(rect_.height()), 0, depth, InputOutput, visual,
                                CWOverrideRedirect | CWBackPixmap, &attrs);
        XSelectInput(dpy_, window_, StructureNotifyMask);
        XSync(dpy_, False);
    }

    static QImage solid(QSize size, QRgb colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    ~X11Window() {
        XDestroyWindow(dpy_, window_);
        XFreePixmap(dpy_, pixmap_);
        XSync(dpy_, False);
        XCloseDisplay(dpy_);
    }
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Maps the window on top of the others and waits until it is viewable.
    bool show() {
        XMapRaised(dpy_, window_);
        XSync(dpy_, False);
        return waitUntil([this] { return viewable(); });
    }

    // Unmaps the window; the server has done so on return.
    void hide() {
        XUnmapWindow(dpy_, window_);
        XSync(dpy_, False);
    }

    bool viewable() {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy_, window_, &a) && a.map_state == IsViewable;
    }

    // How many UnmapNotify events arrived since the last call.
    int takeUnmapCount() {
        XSync(dpy_, False);
        int count = 0;
        XEvent event;
        while (XCheckTypedWindowEvent(dpy_, window_, UnmapNotify, &event)) ++count;
        return count;
    }

    quintptr id() const { return window_; }
    QRect rect() const { return rect_; }

private:
    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    Pixmap pixmap_ = 0;
    QRect rect_;
};

// A busy client: it paints its window in one colour only `delay` after each
// Expose, on a thread and connection of its own. With `backgroundPixel` the
// server first clears what is exposed to black; without, it leaves the old
// pixels until the client paints.
class SlowWindow {
public:
    SlowWindow(const QRect& rootRect, QRgb colour, std::chrono::milliseconds delay, bool backgroundPixel)
        : rect_(rootRect), delay_(delay) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) throw std::runtime_error("no X display");
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixmap = None;
        attrs.background_pixel = 0;
        attrs.event_mask = ExposureMask;
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), rect_.x(), rect_.y(), unsigned(rect_.width()),
                                unsigned(rect_.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask | (backgroundPixel ? CWBackPixel : CWBackPixmap),
                                &attrs);
        gc_ = XCreateGC(dpy_, window_, 0, nullptr);
        XSetForeground(dpy_, gc_, colour & 0xffffff);
        XMapRaised(dpy_, window_);
        XFlush(dpy_);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowWindow() {
        stop_ = true;
        thread_.join();
        XFreeGC(dpy_, gc_);
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
    }
    SlowWindow(const SlowWindow&) = delete;
    SlowWindow& operator=(const SlowWindow&) = delete;

    int paints() const { return paints_; }
    QRect rect() const { return rect_; }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        constexpr Clock::time_point kNone = Clock::time_point::max();  // no paint due
        Clock::time_point due = kNone;
        while (!stop_) {
            while (XPending(dpy_) > 0) {
                XEvent event;
                XNextEvent(dpy_, &event);
                if (event.type == Expose && due == kNone) due = Clock::now() + delay_;
            }
            if (due != kNone && Clock::now() >= due) {
                XFillRectangle(dpy_, window_, gc_, 0, 0, unsigned(rect_.width()), unsigned(rect_.height()));
                XFlush(dpy_);
                due = kNone;
                ++paints_;
            }
            pollfd pfd{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&pfd, 1, 5);
        }
    }

    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    GC gc_ = nullptr;
    QRect rect_;
    std::chrono::milliseconds delay_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> paints_{0};
};

// The first pixel where two images differ, as text, or "" when they match.
inline std::string firstDifference(const QImage& got, const QImage& want) {
    if (got.size() != want.size())
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) +
               " instead of " + std::to_string(want.width()) + "x" + std::to_string(want.height());
    const QImage a = got.convertToFormat(QImage::Format_RGB32);
    const QImage b = want.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                char text[128];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is #%08x, expected #%08x", x, y,
                              a.pixel(x, y), b.pixel(x, y));
                return text;
            }
    return {};
}

}  // namespace pelmar::test
