#pragma once

namespace pelmar {

// Why the screen cannot be captured here. The permissions provider refuses
// screen capture in exactly these two cases; the user-facing sentences name
// the one that applies.
enum class ScreenDenial {
    noDisplay,       // no X display could be opened
    waylandSession,  // XWayland grabs show native Wayland windows as black
};

// A Wayland session: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool isWaylandSession();

// The reason that applies when screen capture is refused in this session.
ScreenDenial screenDenial();

}  // namespace pelmar
