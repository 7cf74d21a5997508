#include "platform/ToolkitStateEvents.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace pelmar::ToolkitStateEvents {

void followButtons(bool follow) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return;
    // Qt reads its events through xcb on this same connection: a selection
    // made through Xlib here is the one the server applies to Qt's events.
    const unsigned long parts = follow ? XkbAllStateComponentsMask : XkbAllStateComponentsMask & ~XkbPointerButtonMask;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, parts);
    XFlush(display);
}

}  // namespace pelmar::ToolkitStateEvents
