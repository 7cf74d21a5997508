#pragma once

// Drags from another program, driven like a user: the drag-source tool's
// window is pressed through XTest, the pointer moves, the button comes up.

#include "support/TestSupport.h"

#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pelmar::test {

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
    // with `stall`, its drag stands still that long once it has begun.
    bool startSource(QPoint at, const QString& kind, const QStringList& values = {},
                     std::chrono::milliseconds stall = {}) {
        stopSource();
        origin_ = at;
        source_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (stall.count() > 0) env.insert(QStringLiteral("PELMAR_DRAG_SOURCE_STALL"), QString::number(stall.count()));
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
    }

    // Presses the tool's window and moves on it, as a hand would: the drag begins.
    void begin() {
        moveTo(origin_ + QPoint(60, 60));
        button(true);
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        glideTo(origin_ + QPoint(100, 100), 4);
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
        if (!waitForLine("ended ")) return {};
        const qsizetype at = output_.indexOf("ended ");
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
    bool waitForLine(const char* start) {
        return waitUntil([&] {
            output_ += source_.readAllStandardOutput();
            return output_.contains(start);
        }, std::chrono::seconds(20));
    }

    Display* dpy_;
    QProcess source_;
    QByteArray output_;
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
