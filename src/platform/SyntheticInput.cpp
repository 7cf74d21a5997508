#include "platform/SyntheticInput.h"
#include "platform/XThreads.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace pelmar {

namespace {

const XTestInput kXTest;
std::atomic<const SyntheticInput*> installedInput{nullptr};

// One connection of our own for fake input, opened on first use; Qt's own
// connection is not ours to write raw requests into.
std::mutex displayMutex;
Display* inputDisplay() {
    static Display* dpy = [] {
        const char* name = std::getenv("DISPLAY");
        return (name && *name) ? XThreads::open(name) : nullptr;
    }();
    return dpy;
}

}  // namespace

const SyntheticInput& SyntheticInput::shared() {
    const SyntheticInput* p = installedInput.load(std::memory_order_acquire);
    return p ? *p : kXTest;
}

void SyntheticInput::install(const SyntheticInput* provider) {
    installedInput.store(provider, std::memory_order_release);
}

std::optional<QPoint> XTestInput::pointer() const {
    if (!qGuiApp || QGuiApplication::screens().isEmpty()) return std::nullopt;
    return QCursor::pos();
}

bool XTestInput::warp(QPoint to) const {
    if (!qGuiApp || QGuiApplication::screens().isEmpty()) return false;
    // Qt maps its device-independent coordinates to root pixels per screen.
    QCursor::setPos(to);
    return true;
}

bool XTestInput::scrollDown(int clicks) const {
    std::lock_guard lock(displayMutex);
    Display* dpy = inputDisplay();
    if (!dpy || clicks == 0) return dpy != nullptr;
    const unsigned button = clicks > 0 ? 5 : 4;  // 4 = wheel up, 5 = wheel down
    for (int i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
    XSync(dpy, False);
    return true;
}

}  // namespace pelmar
