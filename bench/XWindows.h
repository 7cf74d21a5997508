// What the benchmarks that watch windows through the X server share: finding
// a window, reading its pixels, and polling until a picture shows.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <functional>

namespace pelmar::bench {

// A 1080p30 picture for the ffmpeg command's lavfi input: one colour (kGround)
// and a white box that moves across its top a little every frame, so every
// frame differs and the middle always shows the colour.
inline constexpr unsigned kGround = 0x2040C0;
// (drawbox cannot move the box: its `t` is the line thickness, not the time.)
inline constexpr const char* kPicture =
    "color=c=0x2040C0:s=1920x1080:r=30[ground];color=c=white:s=120x120:r=30[box];"
    "[ground][box]overlay=x='mod(t*210,1800)':y=120,format=yuv420p";

// The standard output of a program run to its end.
inline QString outputOf(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first visible window whose name matches `pattern`, or 0.
inline Window findWindow(const QString& pattern) {
    const QString ids = outputOf(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern});
    return ids.isEmpty() ? 0 : Window(ids.section('\n', 0, 0).toULong());
}

// What the X server shows in `area` of `window` (empty when it cannot be read).
inline QByteArray windowPixels(Display* display, Window window, QRect area) {
    XImage* image = XGetImage(display, window, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    QByteArray bytes(image->data, image->bytes_per_line * image->height);
    XDestroyImage(image);
    return bytes;
}

// Whether the pixel at `at` is `rgb` give or take 12 in each channel.
inline bool windowShows(Display* display, Window window, QPoint at, unsigned rgb) {
    XImage* image = XGetImage(display, window, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    for (int shift : {16, 8, 0})
        if (std::abs(int((pixel >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > 12) return false;
    return true;
}

inline QSize windowSize(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    return QSize(attributes.width, attributes.height);
}

// Polls `done` 1 ms apart for up to 60 s; the milliseconds since `since`, or -1.
inline double pollMs(const QElapsedTimer& since, const std::function<bool()>& done) {
    while (!done()) {
        if (since.elapsed() > 60000) return -1;
        QThread::usleep(1000);
    }
    return double(since.nsecsElapsed()) / 1e6;
}

}  // namespace pelmar::bench
