/*
 * Judges the session by its environment alone; whatever is not Wayland is put down to a missing
 * display.
 */
#include "platform/core/ScreenAccess.h"

#include <cstdlib>
#include <cstring>

namespace pelmar {

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0) return true;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // A variable set to nothing counts as unset.
    return display && *display;
}

ScreenDenial screenDenial() {
    return isWaylandSession() ? ScreenDenial::waylandSession : ScreenDenial::noDisplay;
}

}  // namespace pelmar
