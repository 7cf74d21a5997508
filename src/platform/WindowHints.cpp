/*
 * Writes and reads X11 window properties through Qt's own Xlib connection, and reports when a
 * window gets covered. Each entry point fetches that connection first and returns with no effect
 * or an empty result when there is none or the window is null. The setters change a property or
 * shape and then flush. Cover reports take another path: one event filter, created on first use,
 * listens to the root window and checks the current stacking order before it runs a callback.
 */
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

// Null before the application object exists or when Qt runs on another platform, which is the one
// test the callers need.
Display* display() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Reads at most 1024 atoms, since the length counts 32-bit units. A failed read and an absent
// property both give an empty list.
std::vector<Atom> readAtoms(Display* dpy, Window window, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        // The call also succeeds for a property that is absent or of another type, so success
        // alone does not prove that atoms arrived.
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
        // Skipping atoms already present makes a repeated call leave the list as it was.
        if (std::find(atoms.begin(), atoms.end(), atom) == atoms.end())
            atoms.push_back(atom);
    }
    // Replacing is right here because the list already holds the old atoms. Xlib takes format 32
    // data as an array of longs, which is what Atom is, so the vector goes in unconverted.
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
    // An unsigned long, not a 32-bit integer: Xlib reads a whole long for each format 32 item,
    // even where longs have 64 bits.
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    // Xlib buffers requests, so without the flush the hints could still be waiting when the window
    // is mapped.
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
        // The cast keeps the low 32 bits, so "all desktops" reads back as 0xFFFFFFFF whatever the
        // upper half of a 64-bit long holds.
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
    // No region and an empty region are opposites: the None mask removes the shape, so the whole
    // window takes input, while zero rectangles below leave it none and clicks pass through.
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

// Restacks among the root's children, from Qt's own event stream. Visibility
// notices would be simpler, but a translucent (32-bit) window is redirected
// by the server and always counts as unobscured.
class ObscuredFilter final : public QAbstractNativeEventFilter {
public:
    struct Watch {
        QPointer<QWindow> window;
        quintptr id;
        std::function<void()> obscured;
    };
    std::vector<Watch> watches;
    Window root = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const int kind = event->response_type & 0x7f;
        xcb_window_t parent = 0, window = 0;
        if (kind == XCB_MAP_NOTIFY) {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
            parent = e->event;
            window = e->window;
        } else if (kind == XCB_CONFIGURE_NOTIFY) {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            parent = e->event;
            window = e->window;
        } else {
            return false;
        }
        // Notices selected on a window itself name that window as parent and go on to Qt. So do
        // the root's own, which tell Qt of screen size changes.
        if (parent != root || window == root)
            return false;
        // Destroyed windows must go first, as the loop below dereferences the pointer unchecked.
        std::erase_if(watches, [](const Watch& w) { return !w.window; });
        for (const Watch& w : watches)
            if (w.id != window && w.window->isVisible() && covered(Window(w.id)))
                w.obscured();
        // Only our selection brings these: Qt would take a configured child
        // for a change of the screens.
        return true;
    }

private:
    // Whether a shown window above `id` overlaps it.
    bool covered(Window id) const {
        Display* dpy = display();
        Window rootReturn = 0, parentReturn = 0, *children = nullptr;
        unsigned count = 0;
        if (!dpy || !XQueryTree(dpy, root, &rootReturn, &parentReturn, &children, &count))
            return false;
        bool result = false;
        XWindowAttributes own;
        if (XGetWindowAttributes(dpy, id, &own)) {
            // Positions are relative to the parent, so they compare directly between children of
            // the root. With ours at 100,100 sized 200 by 100, a window at 250,150 overlaps, while
            // one starting at x 300 only touches and does not count.
            const QRect ours(own.x, own.y, own.width, own.height);
            bool above = false;  // children come bottom first
            for (unsigned i = 0; i < count && !result; ++i) {
                if (children[i] == id) {
                    above = true;
                    continue;
                }
                XWindowAttributes a;
                // Testing the order first spares a server round trip for each window below.
                // Unmapped and input-only windows hide nothing, so they are passed over.
                if (above && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
                    a.c_class == InputOutput && QRect(a.x, a.y, a.width, a.height).intersects(ours))
                    result = true;
            }
        }
        if (children)
            XFree(children);
        return result;
    }
};

}  // namespace

void watchObscured(QWindow* window, std::function<void()> obscured) {
    Display* dpy = display();
    if (!dpy || !window)
        return;
    // Runs once, on the first call that gets past the checks above; later calls only add a watch
    // to the same filter.
    static ObscuredFilter* filter = [dpy] {
        auto* f = new ObscuredFilter;  // lives for the process
        f->root = DefaultRootWindow(dpy);
        // Event masks are per client: add to what Qt asked for on the root.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(dpy, f->root, &attributes))
            XSelectInput(dpy, f->root, attributes.your_event_mask | SubstructureNotifyMask);
        XFlush(dpy);
        qGuiApp->installNativeEventFilter(f);
        return f;
    }();
    // Asking for winId creates the native window if it has none yet, so the watch has an id to
    // find in the stacking order.
    filter->watches.push_back({window, quintptr(window->winId()), std::move(obscured)});
}

}  // namespace pelmar::WindowHints
