/*
 * Answers whether a protected facility is usable by probing it at each call; no answer is stored
 * here. Screen capture, camera and microphone are asked of the classes that use them, while the
 * XTest check opens a display for the moment and closes it again. A provider installed by a test
 * takes the place of all this.
 */
#include "platform/Permissions.h"
#include "platform/XThreads.h"

#include "platform/CaptureDevices.h"
#include "platform/ScreenGrabber.h"
#include "platform/core/ScreenAccess.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace pelmar {

namespace {

const LinuxPermissions kLinux;
// Null stands for kLinux, so install(nullptr) is enough to go back.
std::atomic<const Permissions*> installedPermissions{nullptr};

bool withDisplay(bool (*check)(Display*)) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* dpy = nullptr;
    bool ok = false;
    {
        // Held through both the open and the check, and let go before the display is closed.
        const auto setUp = XThreads::extensionSetUp();
        dpy = XThreads::open(name);
        if (!dpy) return false;
        ok = check(dpy);
    }
    XThreads::close(dpy);
    return ok;
}

}  // namespace

bool xDisplayOpens() {
    return withDisplay([](Display*) { return true; });
}

const Permissions& Permissions::shared() {
    const Permissions* p = installedPermissions.load(std::memory_order_acquire);
    return p ? *p : kLinux;
}

void Permissions::install(const Permissions* provider) {
    // Pairs with the acquire in shared(): a thread that sees the pointer also sees the provider
    // fully built.
    installedPermissions.store(provider, std::memory_order_release);
}

bool LinuxPermissions::granted(Kind kind) const {
    switch (kind) {
    case Kind::screenRecording:
        // The capture connection itself; under Wayland it would grab black.
        return !isWaylandSession() && ScreenGrabber::connected();
    case Kind::accessibility:
        return withDisplay([](Display* d) {
            int ev, err, major, minor;
            return XTestQueryExtension(d, &ev, &err, &major, &minor) == True;
        });
    case Kind::camera:
        return Cameras::shared().allowed();
    case Kind::microphone:
        return Microphones::shared().allowed();
    }
    return false;
}

}  // namespace pelmar
