#pragma once

// Drags from another program, driven like a user: the drag-source tool's
// window is pressed through XTest, the pointer moves, the button comes up.

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pelmar::test {

// For waitUntil: whether the screen in `rect` has stayed the same for
// `still`, that is whatever moved there (a spring, a fade) has come to rest.
class ScreenSettles {
public:
    explicit ScreenSettles(QRect rect, std::chrono::milliseconds still = std::chrono::milliseconds(150))
        : rect_(rect), still_(still) {}
    bool operator()() {
        const QImage now = QGuiApplication::primaryScreen()
                               ->grabWindow(0, rect_.x(), rect_.y(), rect_.width(), rect_.height())
                               .toImage();
        if (now != last_ || !since_.isValid()) {
            last_ = now;
            since_.start();
            return false;
        }
        return since_.elapsed() >= still_.count();
    }

private:
    QRect rect_;
    std::chrono::milliseconds still_;
    QImage last_;
    QElapsedTimer since_;
};

class DragDriver {
public:
    DragDriver() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) throw std::runtime_error("no X display");
    }
    ~DragDriver() {
        stopSource();
        XCloseDisplay(dpy_);
    }
    DragDriver(const DragDriver&) = delete;
    DragDriver& operator=(const DragDriver&) = delete;

    // Starts the tool with its window at `at` offering `kind` and `values`;
    // with `stall`, its drag stands still that long once it has begun; with
    // `pieces`, it sends a URI list longer than that many bytes in pieces.
    bool startSource(QPoint at, const QString& kind, const QStringList& values = {},
                     std::chrono::milliseconds stall = {}, int pieces = 0) {
        stopSource();
        origin_ = at;
        source_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (stall.count() > 0) env.insert(QStringLiteral("PELMAR_DRAG_SOURCE_STALL"), QString::number(stall.count()));
        if (pieces > 0) env.insert(QStringLiteral("PELMAR_DRAG_SOURCE_PIECES"), QString::number(pieces));
        source_.setProcessEnvironment(env);
        source_.start(QString::fromLocal8Bit(PELMAR_DRAG_SOURCE),
                      QStringList{QString::number(at.x()), QString::number(at.y()), kind} + values);
        return waitForLine("ready");
    }
    void stopSource() {
        if (source_.state() == QProcess::NotRunning) return;
        source_.kill();
        source_.waitForFinished(5000);
        output_.clear();
        read_ = 0;
    }

    // Presses the tool's window and moves on it, as a hand would, until the
    // tool says its drag began.
    bool begin() {
        moveTo(origin_ + QPoint(60, 60));
        button(true);
        if (!waitForLine("pressed")) return false;
        glideTo(origin_ + QPoint(100, 100), 4);
        return waitForLine("dragging");
    }
    // Moves in small steps to `to`, as a hand would.
    void glideTo(QPoint to, int steps = 8) {
        const QPoint from = pointer();
        for (int i = 1; i <= steps; ++i) {
            moveTo(from + (to - from) * i / steps);
            waitUntil([] { return false; }, std::chrono::milliseconds(15));
        }
    }
    void release() { button(false); }
    // The drop action the tool reports once its drag is over.
    QString ended() {
        const qsizetype from = read_;
        if (!waitForLine("ended ")) return {};
        const qsizetype at = output_.indexOf("ended ", from);
        return QString::fromUtf8(output_.mid(at + 6)).section(u'\n', 0, 0);
    }

    void moveTo(QPoint root) {
        XTestFakeMotionEvent(dpy_, -1, root.x(), root.y(), CurrentTime);
        XSync(dpy_, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    QPoint pointer() {
        ::Window root = 0, child = 0;  // X11's, not PelmarProcess.h's Window
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

private:
    // Waits for a line the tool had not said since the last one waited for.
    bool waitForLine(const char* start) {
        qsizetype at = -1;
        const bool said = waitUntil([&] {
            output_ += source_.readAllStandardOutput();
            at = output_.indexOf(start, read_);
            return at >= 0;
        }, std::chrono::seconds(60));
        if (said) read_ = at + qsizetype(qstrlen(start));
        return said;
    }

    Display* dpy_;
    QProcess source_;
    QByteArray output_;
    qsizetype read_ = 0;  // how much of the output was waited through
    QPoint origin_;
};

}  // namespace pelmar::test

#undef None
#undef Bool
#undef Status
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef Always
#undef CursorShape
#undef Unsorted
#undef GrayScale
