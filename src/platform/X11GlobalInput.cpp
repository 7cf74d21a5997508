#include "platform/GlobalInput.h"
#include "platform/XThreads.h"

#include <QGuiApplication>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace pelmar {

namespace {

// The ids the server gives the windows of one connection share its
// resource-id base; this program's windows are those of Qt's connection.
struct IdRange {
    quint32 base = 0;
    quint32 mask = 0;
    bool known() const { return mask != 0; }
    bool contains(quint32 id) const { return known() && id != 0 && (id & ~mask) == base; }
};

IdRange qtConnectionRange() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    const xcb_setup_t* setup = c ? xcb_get_setup(c) : nullptr;
    if (!setup) return {};
    return {setup->resource_id_base, setup->resource_id_mask};
}

void onGlobalInputConnectionLost(Display*, void* lost) {
    // Returning keeps the process alive; the reader stops using the connection.
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

struct X11GlobalInput::Reader {
    // What the main thread asks for; the reader thread applies it.
    struct Wants {
        bool buttons = false;
        bool ownWindows = false;  // tell presses over our windows
        quint64 ownWindowsAsk = 0;  // the latest ask for it
        bool keys = false;
        bool motion = false;
        std::set<QString> selections;
        quint64 buttonsAsk = 0;  // the latest release watch's ask for the buttons held
        bool operator==(const Wants&) const = default;
    };

    X11GlobalInput* input = nullptr;
    QObject dispatcher;  // main thread: events are queued to it
    IdRange own;

    std::mutex mutex;
    Wants wants;
    bool changed = true;  // wants not yet applied
    bool stop = false;
    bool ended = false;  // the application quit: no thread starts again

    int wake = -1;  // eventfd: the main thread's knock
    std::thread thread;
    std::atomic<bool> reading{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> countingMotion{false};  // raw motions are selected at the server

    ~Reader() { halt(); }

    bool watched() {
        std::lock_guard lock(mutex);
        return wants.buttons || wants.keys || wants.motion || !wants.selections.empty();
    }

    void knock() const {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
    }

    // Starts the thread for the first watch, stops it after the last one.
    void update() {
        const bool need = watched();
        if (need && !thread.joinable()) {
            if (ended) return;
            if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
            own = qtConnectionRange();
            wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake < 0) return;
            {
                std::lock_guard lock(mutex);
                stop = false;
                changed = true;
            }
            lost = false;
            thread = std::thread([this] { run(); });
            pthread_setname_np(thread.native_handle(), "pelmar-input");
        } else if (!need && thread.joinable()) {
            halt();
        } else if (thread.joinable()) {
            knock();
        }
    }

    void halt() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        knock();
        thread.join();
        ::close(wake);
        wake = -1;
        reading = false;
    }

    template <class Event>
    void post(const Event& event) {
        X11GlobalInput* to = input;
        QMetaObject::invokeMethod(
            &dispatcher, [to, event] { to->deliver(event); }, Qt::QueuedConnection);
    }

    // ---- the reader thread ----

    struct Connection {
        Display* dpy = nullptr;
        Window root = 0;
        int xiOpcode = 0;
        int fixesEvent = 0;
        Wants applied;
        std::map<QString, Atom> atoms;
        std::map<Atom, QString> names;
    };

    void run() {
        Connection x;
        bool xi = false, fixes = false;
        {
            const auto setUp = XThreads::extensionSetUp();
            x.dpy = XThreads::open(nullptr);
            if (!x.dpy) return;
            XSetIOErrorExitHandler(x.dpy, onGlobalInputConnectionLost, &lost);
            x.root = DefaultRootWindow(x.dpy);
            int event = 0, error = 0, fixesError = 0;
            int major = 2, minor = 2;
            // Version 2.2 sends raw events also while another client grabs the
            // pointer, as during any drag; 2.0 at least gives the events.
            xi = XQueryExtension(x.dpy, "XInputExtension", &x.xiOpcode, &event, &error) &&
                 XIQueryVersion(x.dpy, &major, &minor) == Success && major >= 2;
            fixes = XFixesQueryExtension(x.dpy, &x.fixesEvent, &fixesError);
            if (fixes) {
                int fixesMajor = 5, fixesMinor = 0;
                XFixesQueryVersion(x.dpy, &fixesMajor, &fixesMinor);
            }
        }
        if (!xi || !fixes) {
            XThreads::close(x.dpy);
            return;
        }
        const int fd = ConnectionNumber(x.dpy);
        bool first = true;
        while (!lost) {
            std::optional<Wants> want;
            {
                std::lock_guard lock(mutex);
                if (stop) break;
                if (changed) want = wants;
                changed = false;
            }
            if (want) {
                apply(x, *want);
                XFlush(x.dpy);
            }
            if (first) {
                // Reading once the server has what was watched at the start.
                XSync(x.dpy, False);
                reading = true;
                first = false;
            }
            while (!lost && XPending(x.dpy) > 0) {
                XEvent e;
                XNextEvent(x.dpy, &e);
                handle(x, e);
            }
            if (lost) break;
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
            }
        }
        reading = false;
        countingMotion = false;
        if (!lost) XThreads::close(x.dpy);  // a broken connection is left alone
    }

    void apply(Connection& x, const Wants& want) {
        if (want == x.applied) return;
        if (want.buttons != x.applied.buttons || want.keys != x.applied.keys || want.motion != x.applied.motion) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            if (want.buttons) {
                XISetMask(bits, XI_RawButtonPress);
                XISetMask(bits, XI_RawButtonRelease);
            }
            if (want.keys) XISetMask(bits, XI_RawKeyPress);
            if (want.motion) XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
            XISelectEvents(x.dpy, x.root, &mask, 1);
            if (!want.motion) countingMotion = false;
        }
        constexpr unsigned long ownerEvents = XFixesSetSelectionOwnerNotifyMask |
                                              XFixesSelectionWindowDestroyNotifyMask |
                                              XFixesSelectionClientCloseNotifyMask;
        for (const QString& name : want.selections) {
            if (x.applied.selections.contains(name)) continue;
            Atom atom = XInternAtom(x.dpy, name.toUtf8().constData(), False);
            x.atoms[name] = atom;
            x.names[atom] = name;
            XFixesSelectSelectionInput(x.dpy, x.root, atom, ownerEvents);
        }
        for (const QString& name : x.applied.selections) {
            if (want.selections.contains(name)) continue;
            XFixesSelectSelectionInput(x.dpy, x.root, x.atoms[name], 0);
            x.names.erase(x.atoms[name]);
            x.atoms.erase(name);
        }
        if (want.buttonsAsk != x.applied.buttonsAsk) {
            // Asked after the selection above: a release the server sends no
            // event for came before it, and shows in the buttons held.
            const quint32 held = heldButtons(x);
            X11GlobalInput* to = input;
            const quint64 ask = want.buttonsAsk;
            QMetaObject::invokeMethod(
                &dispatcher, [to, held, ask] { to->deliverButtonsHeld(held, ask); }, Qt::QueuedConnection);
        }
        x.applied = want;
        if (want.motion) {
            XSync(x.dpy, False);  // counted from here on
            countingMotion = true;
        }
    }

    // The pointer buttons held now, bit 0 for button 1 (one round trip).
    static quint32 heldButtons(const Connection& x) {
        xcb_connection_t* c = XGetXCBConnection(x.dpy);
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(x.root)), nullptr);
        const quint32 held = reply ? quint32(reply->mask >> 8) & 0x1f : 0;  // Button1Mask is 1 << 8
        std::free(reply);
        return held;
    }

    void handle(Connection& x, XEvent& e) {
        if (e.type == x.fixesEvent + XFixesSelectionNotify) {
            const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
            const auto name = x.names.find(n.selection);
            if (name == x.names.end()) return;
            const auto owner = quint32(n.owner);
            // The buttons tell a drag's start (the left one held) without
            // following every press on the desktop.
            post(SelectionOwner{name->second, owner, quint32(n.selection_timestamp), own.contains(owner),
                                owner ? heldButtons(x) : 0});
            return;
        }
        XGenericEventCookie* cookie = &e.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != x.xiOpcode || !XGetEventData(x.dpy, cookie))
            return;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        switch (cookie->evtype) {
        case XI_RawButtonPress:
        case XI_RawButtonRelease: {
            const bool pressed = cookie->evtype == XI_RawButtonPress;
            // A raw event names no window: where the pointer is tells whose it is
            // (asked for presses only: that is where an outside click is told).
            QPoint at;
            const bool own = pointerOverOwnWindow(x, pressed && x.applied.ownWindows, at);
            post(PointerButton{raw->detail, pressed, quint32(raw->time), own, at,
                               x.applied.ownWindows ? x.applied.ownWindowsAsk : 0});
            break;
        }
        case XI_RawKeyPress: post(KeyDown{quint32(raw->detail), quint32(raw->time)}); break;
        case XI_RawMotion: input->countMotion(); break;
        default: break;
        }
        XFreeEventData(x.dpy, cookie);
    }

    // Walks down from the root along the windows under the pointer (a window
    // manager may have framed ours) looking for one of this program's. The
    // first step also gives where the pointer is on the root, read as soon
    // as the event is: the main thread may get it when the pointer has moved on.
    bool pointerOverOwnWindow(const Connection& x, bool askOwn, QPoint& position) const {
        xcb_connection_t* c = XGetXCBConnection(x.dpy);
        xcb_window_t at = xcb_window_t(x.root);
        for (int depth = 0; depth < 8; ++depth) {
            xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, at), nullptr);
            if (reply && depth == 0) position = QPoint(reply->root_x, reply->root_y);
            const xcb_window_t child = reply ? reply->child : 0;
            std::free(reply);
            if (!child || !askOwn || !own.known()) return false;
            if (own.contains(child)) return true;
            at = child;
        }
        return false;
    }

    void setWant(auto change) {
        {
            std::lock_guard lock(mutex);
            change(wants);
            changed = true;
        }
        update();
    }
};

X11GlobalInput::X11GlobalInput() : reader_(std::make_unique<Reader>()) { reader_->input = this; }

X11GlobalInput::~X11GlobalInput() { reader_->halt(); }

void X11GlobalInput::end() {
    reader_->ended = true;
    reader_->halt();
}

bool X11GlobalInput::isReading() const { return reader_->reading; }

bool X11GlobalInput::countsMotion() const { return reader_->reading && reader_->countingMotion; }

void X11GlobalInput::watchButtonsChanged(bool watched, bool ownWindows, quint64 ownWindowsAsk) {
    reader_->setWant([&](Reader::Wants& w) {
        w.buttons = watched;
        w.ownWindows = ownWindows;
        w.ownWindowsAsk = ownWindowsAsk;
    });
}

void X11GlobalInput::watchKeysChanged(bool watched) {
    reader_->setWant([&](Reader::Wants& w) { w.keys = watched; });
}

void X11GlobalInput::askButtonsHeld(quint64 ask) {
    reader_->setWant([&](Reader::Wants& w) { w.buttonsAsk = ask; });
}

void X11GlobalInput::watchMotionChanged(bool watched) {
    reader_->setWant([&](Reader::Wants& w) { w.motion = watched; });
}

void X11GlobalInput::watchSelectionChanged(const QString& selection, bool watched) {
    reader_->setWant([&](Reader::Wants& w) {
        if (watched)
            w.selections.insert(selection);
        else
            w.selections.erase(selection);
    });
}

}  // namespace pelmar
