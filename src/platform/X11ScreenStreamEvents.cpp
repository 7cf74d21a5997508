// What the server tells the stream: damage (the screen changed), the
// recorded window's end, and whether the recorded display is still there.
#include "platform/X11ScreenStream.h"

#include <X11/extensions/Xrandr.h>

namespace pelmar::x11stream {

// Reads what the server sent; an error ends the stream.
std::optional<ScreenStreamError> X11ScreenStream::readEvents(bool& dirty, bool& windowGone) {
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

bool X11ScreenStream::outputPresent() {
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

}  // namespace pelmar::x11stream
