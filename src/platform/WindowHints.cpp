#include "platform/WindowHints.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pelmar::WindowHints {

namespace {

Display* display() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

std::vector<Atom> readAtoms(Display* dpy, Window window, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as longs
            atoms.assign(values, values + count);
        }
        XFree(data);
    }
    return atoms;
}

// Adds the named states to the window's _NET_WM_STATE, keeping what Qt or
// anyone else put there; Qt merges its own atoms the same way.
void addStates(Display* dpy, Window w, std::initializer_list<const char*> names) {
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    std::vector<Atom> atoms = readAtoms(dpy, w, state);
    for (const char* name : names) {
        const Atom atom = XInternAtom(dpy, name, False);
        if (std::find(atoms.begin(), atoms.end(), atom) == atoms.end())
            atoms.push_back(atom);
    }
    XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
}

}  // namespace

void setFloatingPanel(quintptr window) {
    Display* dpy = display();
    if (!dpy || !window)
        return;
    const Window w = window;
    addStates(dpy, w, {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                       "_NET_WM_STATE_ABOVE"});
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XFlush(dpy);
}

void setAbove(quintptr window) {
    Display* dpy = display();
    if (!dpy || !window)
        return;
    addStates(dpy, window, {"_NET_WM_STATE_ABOVE"});
    XFlush(dpy);
}

QStringList netWmState(quintptr window) {
    QStringList names;
    Display* dpy = display();
    if (!dpy || !window)
        return names;
    for (Atom atom : readAtoms(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False))) {
        if (char* name = XGetAtomName(dpy, atom)) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<quint32> desktop(quintptr window) {
    Display* dpy = display();
    if (!dpy || !window)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<quint32> result;
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_DESKTOP", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            result = quint32(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return result;
}

}  // namespace pelmar::WindowHints
