#include "platform/Compositor.h"
#include "platform/XThreads.h"

#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <cstdlib>
#include <string>

namespace pelmar::Compositor {

namespace {

// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool selectionOwned(Display* dpy) {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    Atom atom = XInternAtom(dpy, selection.c_str(), False);
    return XGetSelectionOwner(dpy, atom) != None;
}

}  // namespace

bool running() {
    // On the GUI thread Qt's own connection answers in one round trip;
    // opening a connection costs far more.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread())
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
            if (Display* dpy = x11->display()) return selectionOwned(dpy);
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* dpy = XThreads::open(name);
    if (!dpy) return false;
    const bool owned = selectionOwned(dpy);
    XThreads::close(dpy);
    return owned;
}

}  // namespace pelmar::Compositor
