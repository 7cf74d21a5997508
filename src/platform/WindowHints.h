#pragma once

#include <QRegion>
#include <QStringList>
#include <functional>
#include <QtGlobal>
#include <optional>

class QWindow;

// Window-manager hints of our floating panels on X11 (EWMH). Written on a
// window that is not mapped yet: the window manager reads them when it maps.
// Everything here does nothing when the application does not run on X11.
namespace pelmar::WindowHints {

// On every desktop (_NET_WM_DESKTOP 0xFFFFFFFF and the sticky state), kept
// above ordinary windows, and left out of the taskbar and the pager.
void setFloatingPanel(quintptr window);

// Kept above ordinary windows (the above state), for our dialogs that must
// not fall behind our panels; nothing else changes.
void setAbove(quintptr window);

// Where the window takes pointer input (the X input shape): `region` in the
// window's pixels, or the whole window when none. A window whose drawing
// is translucent still takes clicks everywhere unless told.
void setInputShape(quintptr window, const std::optional<QRegion>& region);

// Calls `obscured` on the main thread whenever another top-level window is
// mapped or restacked over part of the window.
void watchObscured(QWindow* window, std::function<void()> obscured);

// Read back, for tests: the names of the window's _NET_WM_STATE atoms, and
// its _NET_WM_DESKTOP when set.
QStringList netWmState(quintptr window);
std::optional<quint32> desktop(quintptr window);

}  // namespace pelmar::WindowHints
