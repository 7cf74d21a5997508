#pragma once

// Real input for the tests on the test X server: pointer moves, buttons and
// keys through XTest on a connection of the test's own.

#include <QPoint>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace pelmar::test {

class XInput {
public:
    XInput() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) throw std::runtime_error("no X display");
    }
    ~XInput() { XCloseDisplay(dpy_); }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    void moveTo(QPoint root) {
        XTestFakeMotionEvent(dpy_, -1, root.x(), root.y(), CurrentTime);
        XSync(dpy_, False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(dpy_, number, down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XSync(dpy_, False);
    }
    QPoint pointer() {
        ::Window root = 0, child = 0;  // X11's, not PelmarProcess.h's Window
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    // Whether this client may take the key with no modifiers on the root
    // window, that is whether no other client holds it.
    bool canGrabKey(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        static bool refused;
        refused = false;
        XSync(dpy_, False);
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            refused = true;
            return 0;
        });
        XGrabKey(dpy_, code, 0, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        XUngrabKey(dpy_, code, 0, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
        XSetErrorHandler(previous);
        return !refused;
    }
    // Whether another client holds the pointer and the keyboard: our own
    // grab attempts then fail with AlreadyGrabbed.
    bool grabbedElsewhere() {
        const ::Window root = DefaultRootWindow(dpy_);
        const int pointer = XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync,
                                         GrabModeAsync, None, None, CurrentTime);
        if (pointer == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
        const int keyboard = XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (keyboard == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
        XSync(dpy_, False);
        return pointer == AlreadyGrabbed && keyboard == AlreadyGrabbed;
    }

private:
    Display* dpy_;
};

}  // namespace pelmar::test

// Xlib's short macro names clash with Qt and GoogleTest.
#undef None
#undef Bool
#undef Status
#undef Always
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef CursorShape
#undef Expose
#undef Unsorted
#undef GrayScale
