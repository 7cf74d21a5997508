#include "platform/Compositor.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <string>

namespace pelmar::Compositor {

bool running() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* dpy = XOpenDisplay(name);
    if (!dpy) return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    Atom atom = XInternAtom(dpy, selection.c_str(), False);
    const bool owned = XGetSelectionOwner(dpy, atom) != None;
    XCloseDisplay(dpy);
    return owned;
}

}  // namespace pelmar::Compositor
