#include "platform/PointerPresses.h"

#include <QSet>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace pelmar {

namespace {

// One watch: its own display connection with raw presses selected on the
// root window, read whenever the connection's socket has data.
class RawPressWatch final : public QObject {
public:
    explicit RawPressWatch(std::function<void()> pressed) : pressed_(std::move(pressed)) {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        int event = 0, error = 0;
        int major = 2, minor = 0;
        if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(display_, &major, &minor) != Success) {
            close();
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XFlush(display_);
        notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &RawPressWatch::drain);
    }

    ~RawPressWatch() override { close(); }

private:
    void close() {
        delete notifier_;
        notifier_ = nullptr;
        if (display_)
            XCloseDisplay(display_);
        display_ = nullptr;
    }

    void drain() {
        bool pressed = false;
        while (display_ && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
                !XGetEventData(display_, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonPress &&
                static_cast<XIRawEvent*>(cookie->data)->detail == Button1)
                pressed = true;
            XFreeEventData(display_, cookie);
        }
        // Presses over our own windows reach those windows through Qt.
        if (pressed && !overOwnWindow()) {
            auto callback = pressed_;  // the call may end this watch
            callback();
        }
    }

    // Whether the window under the pointer is one of ours, found by walking
    // down from the root (a window manager may have framed ours).
    bool overOwnWindow() const {
        QSet<unsigned long> own;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && window->handle())
                own.insert(window->winId());
        Window at = DefaultRootWindow(display_);
        for (int depth = 0; depth < 8; ++depth) {
            Window root = 0, child = 0;
            int rx, ry, wx, wy;
            unsigned int buttons;
            if (!XQueryPointer(display_, at, &root, &child, &rx, &ry, &wx, &wy, &buttons) || !child)
                return false;
            if (own.contains(child))
                return true;
            at = child;
        }
        return false;
    }

    std::function<void()> pressed_;
    Display* display_ = nullptr;
    int opcode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

PointerPresses* noPresses() {
    static XRawPresses provider;
    return &provider;
}

PointerPresses*& installedPresses() {
    static PointerPresses* provider = noPresses();
    return provider;
}

}  // namespace

std::unique_ptr<QObject> XRawPresses::watch(std::function<void()> pressed) {
    return std::make_unique<RawPressWatch>(std::move(pressed));
}

PointerPresses& PointerPresses::shared() { return *installedPresses(); }

void PointerPresses::install(PointerPresses* provider) { installedPresses() = provider ? provider : noPresses(); }

}  // namespace pelmar
