#include "platform/WindowHints.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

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

void setInputShape(quintptr window, const std::optional<QRegion>& region) {
    Display* dpy = display();
    if (!dpy || !window)
        return;
    int event = 0, error = 0;
    if (!XShapeQueryExtension(dpy, &event, &error))
        return;
    if (!region) {
        XShapeCombineMask(dpy, Window(window), ShapeInput, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> rects;
        for (const QRect& r : *region)
            rects.push_back({short(r.x()), short(r.y()), ushort(r.width()), ushort(r.height())});
        XShapeCombineRectangles(dpy, Window(window), ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet,
                                Unsorted);
    }
    XFlush(dpy);
}

namespace {

// Visibility notices of the windows watched, from Qt's own event stream.
class ObscuredFilter final : public QAbstractNativeEventFilter {
public:
    struct Watch {
        QPointer<QWindow> window;
        quintptr id;
        std::function<void()> obscured;
    };
    std::vector<Watch> watches;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
            return false;
        auto* notice = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
        std::erase_if(watches, [](const Watch& w) { return !w.window; });
        for (const Watch& w : watches)
            if (w.id == notice->window && notice->state != XCB_VISIBILITY_UNOBSCURED)
                w.obscured();
        return false;
    }
};

}  // namespace

void watchObscured(QWindow* window, std::function<void()> obscured) {
    Display* dpy = display();
    if (!dpy || !window)
        return;
    static ObscuredFilter* filter = [] {
        auto* f = new ObscuredFilter;  // lives for the process
        qGuiApp->installNativeEventFilter(f);
        return f;
    }();
    const Window id = Window(window->winId());
    // Event masks are per client: add to what Qt asked for on this window.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, id, &attributes))
        return;
    XSelectInput(dpy, id, attributes.your_event_mask | VisibilityChangeMask);
    XFlush(dpy);
    filter->watches.push_back({window, quintptr(id), std::move(obscured)});
}

}  // namespace pelmar::WindowHints
