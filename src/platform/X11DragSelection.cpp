#include "platform/DragSelection.h"
#include "platform/XThreads.h"

#include <QPointer>
#include <algorithm>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

namespace pelmar {

namespace {

DragSelection*& installedDragSelection() {
    static DragSelection* selection = nullptr;
    return selection;
}

using Steady = std::chrono::steady_clock;

// How long a drag source gets to answer all conversions, and to write its
// type list when none of them succeeded. A busy machine can keep a source
// from its event loop for a good while, and a read waits on a thread of its
// own: a source gets half a minute, unless a newer read or the drag's end
// comes first.
constexpr std::chrono::milliseconds conversionTime{30000};
constexpr std::chrono::milliseconds typeListTime{100};
constexpr std::chrono::milliseconds answerGrace{5};
constexpr std::size_t maxRounds = 16;
constexpr uint32_t maxPropertyWords = 1 << 20;  // 4 MiB of data per target

template <class T>
struct Freed {
    T* p;
    explicit Freed(T* pointer) : p(pointer) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

}  // namespace

DragSelection& DragSelection::shared() {
    if (DragSelection* selection = installedDragSelection()) return *selection;
    // Lives for the process; its thread ends with the application.
    static X11DragSelection* real = [] {
        auto* made = new X11DragSelection();
        XThreads::stopWithApplication([made] { made->end(); });
        return made;
    }();
    return *real;
}

void DragSelection::install(DragSelection* selection) { installedDragSelection() = selection; }

void FakeDragSelection::read(quint32 owner, quint32 time, const QStringList&, QObject* context,
                             std::function<void(DragOffer)> done) {
    ++reads;
    lastOwner = owner;
    lastTime = time;
    QTimer::singleShot(0, context, [done = std::move(done), offer = offer] { done(offer); });
}

struct X11DragSelection::Reader {
    struct Request {
        quint32 owner;
        quint32 time;
        QStringList targets;
        QPointer<QObject> context;
        std::function<void(DragOffer)> done;
    };

    QObject dispatcher;  // main thread: answers are queued to it
    std::mutex mutex;
    std::deque<Request> queue;
    bool follow = false;
    bool stop = false;
    bool ended = false;  // main thread: the application quit, no thread starts again
    int wake = -1;  // eventfd: the main thread's knock
    std::thread thread;

    ~Reader() { halt(); }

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
        // Reads the thread never took still get their (empty) answer.
        std::deque<Request> left;
        {
            std::lock_guard lock(mutex);
            left.swap(queue);
        }
        for (Request& request : left) answer(std::move(request), {});
    }

    void answer(Request request, DragOffer offer) {
        QMetaObject::invokeMethod(
            &dispatcher,
            [context = request.context, done = std::move(request.done), offer = std::move(offer)] {
                if (context) done(offer);
            },
            Qt::QueuedConnection);
    }

    void knock() const {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
    }

    void startThread() {
        if (thread.joinable() || ended) return;
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return;
        thread = std::thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "pelmar-drag");
    }

    void enqueue(Request request) {
        if (ended) return answer(std::move(request), {});
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(request));
        }
        startThread();
        knock();
    }

    void setFollow(bool on) {
        {
            std::lock_guard lock(mutex);
            follow = on;
        }
        startThread();
        knock();
    }

    // ---- the reader thread ----

    struct Connection {
        Display* dpy = nullptr;
        xcb_connection_t* c = nullptr;
        xcb_window_t root = 0;
        xcb_window_t requestor = 0;
        int xiOpcode = -1;
        bool following = false;
        xcb_timestamp_t lastMotion = 0;  // while following the pointer
        std::vector<std::pair<QString, xcb_atom_t>> atoms;

        xcb_atom_t atom(const QString& name) {
            for (const auto& [n, a] : atoms)
                if (n == name) return a;
            const QByteArray bytes = name.toUtf8();
            Freed<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(bytes.size()), bytes.constData()), nullptr));
            const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            if (a != XCB_ATOM_NONE) atoms.emplace_back(name, a);
            return a;
        }
        QString name(xcb_atom_t a) {
            for (const auto& [n, known] : atoms)
                if (known == a) return n;
            Freed<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
            if (!reply) return {};
            const QString n = QString::fromUtf8(xcb_get_atom_name_name(reply.p), xcb_get_atom_name_name_length(reply.p));
            atoms.emplace_back(n, a);
            return n;
        }
        // The time of a raw pointer motion; nothing for any other event.
        std::optional<xcb_timestamp_t> motionTime(const xcb_generic_event_t* event) const {
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return std::nullopt;
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (ge->extension != xiOpcode || ge->event_type != XI_RawMotion) return std::nullopt;
            xcb_timestamp_t time = 0;  // after type, extension, sequence, length, evtype and device
            std::memcpy(&time, reinterpret_cast<const char*>(event) + 12, sizeof time);
            return time;
        }
        void selectMotion(bool on) {
            if (on == following || xiOpcode < 0) return;
            following = on;
            lastMotion = 0;
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            if (on) XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
            XISelectEvents(dpy, root, &mask, 1);
            XFlush(dpy);
        }
    };

    void run() {
        Connection x;
        open(x);
        const int fd = x.c ? xcb_get_file_descriptor(x.c) : -1;
        for (;;) {
            std::optional<Request> request;
            bool followNow = false;
            {
                std::lock_guard lock(mutex);
                if (stop) break;
                followNow = follow;
                if (!queue.empty()) {
                    request = std::move(queue.front());
                    queue.pop_front();
                }
            }
            const bool usable = x.c && !xcb_connection_has_error(x.c);
            if (usable) x.selectMotion(followNow);
            if (request) {
                DragOffer offer = usable ? readOffer(x, *request, followNow) : DragOffer{};
                answer(std::move(*request), std::move(offer));
                continue;
            }
            // Between reads only the pointer's motions matter.
            while (usable) {
                xcb_generic_event_t* event = xcb_poll_for_event(x.c);
                if (!event) break;
                if (const auto time = x.motionTime(event); time && x.following) x.lastMotion = *time;
                std::free(event);
            }
            pollfd fds[2] = {{usable ? fd : -1, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
            }
        }
        if (x.dpy) XThreads::close(x.dpy);
    }

    static void open(Connection& x) {
        const auto setUp = XThreads::extensionSetUp();
        x.dpy = XThreads::open(nullptr);
        if (!x.dpy) return;
        x.c = XGetXCBConnection(x.dpy);
        // Events are read through xcb; Xlib only selects the raw motions.
        XSetEventQueueOwner(x.dpy, XCBOwnsEventQueue);
        x.root = xcb_window_t(DefaultRootWindow(x.dpy));
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(x.dpy, "XInputExtension", &x.xiOpcode, &event, &error) ||
            XIQueryVersion(x.dpy, &major, &minor) != Success || major < 2)
            x.xiOpcode = -1;
        x.requestor = xcb_generate_id(x.c);
        xcb_create_window(x.c, 0, x.requestor, x.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(x.c);
    }

    // Whether the read under way has lost its use: the reader stops, a newer
    // read waits, or the drag it was made for ended (the pointer is no longer
    // followed).
    bool superseded(bool followed) {
        std::lock_guard lock(mutex);
        return stop || !queue.empty() || (followed && !follow);
    }

    // The next event within the time left; nothing when it ran out or the
    // read lost its use.
    xcb_generic_event_t* nextEvent(xcb_connection_t* c, Steady::time_point until, bool followed) {
        for (;;) {
            if (superseded(followed)) return nullptr;
            if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return event;
            if (xcb_connection_has_error(c)) return nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
            if (left <= 0) return nullptr;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(fds, 2, int(left));
            if (fds[1].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
            }
        }
    }

    static std::optional<std::vector<xcb_atom_t>> typeList(Connection& x, xcb_window_t owner, xcb_atom_t property) {
        Freed<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, owner, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) return std::nullopt;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.p));
        return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.p) / 4);
    }

    struct Conversion {
        QString target;
        xcb_atom_t atom;
        xcb_atom_t property;
        xcb_timestamp_t time;
        bool answered = false;
        std::optional<QByteArray> bytes;
    };

    // `followed`: the pointer was followed as the read began.
    DragOffer readOffer(Connection& x, const Request& request, bool followed) {
        const xcb_window_t owner = request.owner;
        const xcb_atom_t selection = x.atom(QStringLiteral("XdndSelection"));
        const xcb_atom_t typeListAtom = x.atom(QStringLiteral("XdndTypeList"));
        const xcb_atom_t incr = x.atom(QStringLiteral("INCR"));
        // Told when the owner writes its type list.
        const uint32_t propertyMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x.c, owner, XCB_CW_EVENT_MASK, &propertyMask);
        // A source that declares its types is asked only for those it has:
        // a Qt source leaves other requests unanswered.
        std::optional<std::vector<xcb_atom_t>> types = typeList(x, owner, typeListAtom);
        std::vector<std::pair<QString, xcb_atom_t>> targets;
        for (const QString& name : request.targets) {
            const xcb_atom_t target = x.atom(name);
            if (target && (!types || std::find(types->begin(), types->end(), target) != types->end()))
                targets.emplace_back(name, target);
        }

        // Which time stamp a source answers differs: most take any; a Qt
        // source only the time of its last message to a drop target, that
        // is the time the owner took the selection with, no time at all
        // while the pointer has met no target, or the time of the pointer's
        // last motion. Each is tried, the last afresh as the pointer moves.
        std::vector<Conversion> conversions;
        std::vector<xcb_timestamp_t> tried;
        const auto ask = [&](xcb_timestamp_t time) {
            if (std::find(tried.begin(), tried.end(), time) != tried.end() || tried.size() >= maxRounds) return;
            const int round = int(tried.size());
            tried.push_back(time);
            for (size_t i = 0; i < targets.size(); ++i) {
                const xcb_atom_t property = x.atom(QStringLiteral("PELMAR_DRAG_%1_%2").arg(round).arg(i));
                if (!property) continue;
                conversions.push_back({targets[i].first, targets[i].second, property, time, false, std::nullopt});
                xcb_convert_selection(x.c, x.requestor, selection, targets[i].second, property, time);
            }
            xcb_flush(x.c);
        };
        // Done once all requests of one time have their answers, some with
        // data, or every request has its answer. A source leaves requests
        // for targets it lacks unanswered: once data came, the rest of its
        // answers get a moment.
        std::optional<Steady::time_point> firstData;
        bool listChanged = false;
        const auto finished = [&] {
            if (firstData && Steady::now() >= *firstData + answerGrace) return true;
            // A list written meanwhile that names none of the targets: nothing to wait for.
            if (listChanged && !types) {
                types = typeList(x, owner, typeListAtom);
                if (types && std::none_of(targets.begin(), targets.end(), [&](const auto& t) {
                        return std::find(types->begin(), types->end(), t.second) != types->end();
                    }))
                    return true;
            }
            bool everyAnswered = true;
            for (const xcb_timestamp_t time : tried) {
                bool open = false, data = false;
                for (const Conversion& c : conversions) {
                    if (c.time != time) continue;
                    open = open || !c.answered;
                    data = data || c.bytes.has_value();
                }
                if (!open && data) return true;
                everyAnswered = everyAnswered && !open;
            }
            return everyAnswered;
        };
        const auto handle = [&](xcb_generic_event_t* event) {
            if (const auto motion = x.motionTime(event)) {
                if (!x.following) return;
                x.lastMotion = *motion;
                if (!targets.empty()) ask(*motion);
                return;
            }
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                if (n->requestor != x.requestor) return;
                for (Conversion& conversion : conversions) {
                    if (conversion.answered || n->target != conversion.atom || n->time != conversion.time) continue;
                    conversion.answered = true;
                    if (n->property == XCB_ATOM_NONE) break;  // refused
                    Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                        x.c, xcb_get_property(x.c, 1, x.requestor, n->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                              maxPropertyWords),
                        nullptr));
                    // A transfer in pieces (INCR) is too large for a look at a drag.
                    if (reply && reply->type != incr && reply->type != XCB_ATOM_NONE && reply->bytes_after == 0) {
                        conversion.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.p)),
                                                      xcb_get_property_value_length(reply.p));
                        if (!firstData) firstData = Steady::now();
                    }
                    break;
                }
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (n->window == owner && n->atom == typeListAtom && n->state == XCB_PROPERTY_NEW_VALUE)
                    listChanged = true;
            }
        };
        const Steady::time_point start = Steady::now();
        if (!targets.empty()) {
            ask(request.time);
            ask(XCB_CURRENT_TIME);
            if (x.lastMotion) ask(x.lastMotion);
        }
        while (!finished()) {
            const Steady::time_point until =
                firstData ? std::min(start + conversionTime, *firstData + answerGrace) : start + conversionTime;
            xcb_generic_event_t* event = nextEvent(x.c, until, followed);
            if (!event) break;
            handle(event);
            std::free(event);
        }
        const bool anyRead =
            std::any_of(conversions.begin(), conversions.end(), [](const auto& c) { return c.bytes.has_value(); });
        if (!types && !anyRead) {
            // The list may come a little after the selection.
            const Steady::time_point listEnd = Steady::now() + typeListTime;
            while (!listChanged) {
                xcb_generic_event_t* event = nextEvent(x.c, listEnd, followed);
                if (!event) break;
                handle(event);
                std::free(event);
            }
            types = typeList(x, owner, typeListAtom);
        }
        const uint32_t noEvents = 0;
        xcb_change_window_attributes(x.c, owner, XCB_CW_EVENT_MASK, &noEvents);
        xcb_flush(x.c);

        DragOffer offer;
        if (types)
            for (xcb_atom_t atom : *types) {
                const QString name = x.name(atom);
                if (!name.isEmpty() && !offer.types.contains(name)) offer.types << name;
            }
        for (const Conversion& conversion : conversions) {
            if (!conversion.bytes || offer.data.contains(conversion.target)) continue;
            if (!offer.types.contains(conversion.target)) offer.types << conversion.target;
            offer.data[conversion.target] = *conversion.bytes;
        }
        return offer;
    }
};

X11DragSelection::X11DragSelection() : reader_(std::make_unique<Reader>()) {}

X11DragSelection::~X11DragSelection() = default;

void X11DragSelection::read(quint32 owner, quint32 time, const QStringList& targets, QObject* context,
                            std::function<void(DragOffer)> done) {
    reader_->enqueue({owner, time, targets, context, std::move(done)});
}

void X11DragSelection::followPointer(bool follow) { reader_->setFollow(follow); }

void X11DragSelection::end() {
    reader_->ended = true;
    reader_->halt();
}

}  // namespace pelmar
