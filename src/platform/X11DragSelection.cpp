#include "platform/DragSelection.h"

#include <QPointer>
#include <algorithm>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>

namespace pelmar {

namespace {

DragSelection*& installedDragSelection() {
    static DragSelection* selection = nullptr;
    return selection;
}

using Steady = std::chrono::steady_clock;

// How long a drag source gets to answer all conversions, and to write its
// type list when none of them succeeded.
constexpr std::chrono::milliseconds conversionTime{1000};
constexpr std::chrono::milliseconds typeListTime{100};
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
    static X11DragSelection real;
    return real;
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
    std::condition_variable wake;
    std::deque<Request> queue;
    bool stop = false;
    std::thread thread;

    ~Reader() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void enqueue(Request request) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(request));
        }
        if (!thread.joinable()) thread = std::thread([this] { run(); });
        wake.notify_all();
    }

    // ---- the reader thread ----

    struct Connection {
        xcb_connection_t* c = nullptr;
        xcb_window_t requestor = 0;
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
    };

    void run() {
        Connection x;
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !queue.empty(); });
                if (stop) break;
                request = std::move(queue.front());
                queue.pop_front();
            }
            if (!x.c || xcb_connection_has_error(x.c)) open(x);
            DragOffer offer = x.c ? readOffer(x, request) : DragOffer{};
            QMetaObject::invokeMethod(
                &dispatcher,
                [context = request.context, done = std::move(request.done), offer = std::move(offer)] {
                    if (context) done(offer);
                },
                Qt::QueuedConnection);
        }
        if (x.c) xcb_disconnect(x.c);
    }

    static void open(Connection& x) {
        if (x.c) xcb_disconnect(x.c);
        x = Connection{};
        int screenNumber = 0;
        x.c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(x.c)) {
            xcb_disconnect(x.c);
            x.c = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x.c));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        x.requestor = xcb_generate_id(x.c);
        xcb_create_window(x.c, 0, x.requestor, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(x.c);
    }

    // The next event within the time left; nothing when it ran out.
    static xcb_generic_event_t* nextEvent(xcb_connection_t* c, Steady::time_point until) {
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return event;
            if (xcb_connection_has_error(c)) return nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
            if (left <= 0) return nullptr;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left));
        }
    }

    static std::optional<std::vector<xcb_atom_t>> typeList(Connection& x, xcb_window_t owner, xcb_atom_t property) {
        Freed<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, owner, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) return std::nullopt;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.p));
        return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.p) / 4);
    }

    DragOffer readOffer(Connection& x, const Request& request) {
        const Steady::time_point start = Steady::now();
        const xcb_window_t owner = request.owner;
        const xcb_atom_t selection = x.atom(QStringLiteral("XdndSelection"));
        const xcb_atom_t typeListAtom = x.atom(QStringLiteral("XdndTypeList"));
        const xcb_atom_t incr = x.atom(QStringLiteral("INCR"));
        // Told when the owner writes its type list.
        const uint32_t propertyMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x.c, owner, XCB_CW_EVENT_MASK, &propertyMask);

        struct Conversion {
            QString target;
            xcb_atom_t atom;
            xcb_atom_t property;
            bool answered = false;
            std::optional<QByteArray> bytes;
        };
        std::vector<Conversion> conversions;
        for (int i = 0; i < request.targets.size(); ++i) {
            const xcb_atom_t target = x.atom(request.targets[i]);
            const xcb_atom_t property = x.atom(QStringLiteral("PELMAR_DRAG_%1").arg(i));
            if (!target || !property) continue;
            conversions.push_back({request.targets[i], target, property, false, std::nullopt});
            xcb_convert_selection(x.c, x.requestor, selection, target, property, request.time);
        }
        std::optional<std::vector<xcb_atom_t>> types = typeList(x, owner, typeListAtom);

        const auto allAnswered = [&] {
            return std::all_of(conversions.begin(), conversions.end(), [](const auto& c) { return c.answered; });
        };
        bool listChanged = false;
        const auto handle = [&](xcb_generic_event_t* event) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                if (n->requestor != x.requestor) return;
                for (Conversion& conversion : conversions) {
                    if (conversion.answered || n->target != conversion.atom) continue;
                    conversion.answered = true;
                    if (n->property == XCB_ATOM_NONE) break;  // refused
                    Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                        x.c, xcb_get_property(x.c, 1, x.requestor, n->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                              maxPropertyWords),
                        nullptr));
                    // A transfer in pieces (INCR) is too large for a look at a drag.
                    if (reply && reply->type != incr && reply->type != XCB_ATOM_NONE && reply->bytes_after == 0)
                        conversion.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.p)),
                                                      xcb_get_property_value_length(reply.p));
                    break;
                }
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (n->window == owner && n->atom == typeListAtom && n->state == XCB_PROPERTY_NEW_VALUE)
                    listChanged = true;
            }
        };
        xcb_flush(x.c);
        const Steady::time_point conversionsEnd = start + conversionTime;
        while (!allAnswered()) {
            xcb_generic_event_t* event = nextEvent(x.c, conversionsEnd);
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
                xcb_generic_event_t* event = nextEvent(x.c, listEnd);
                if (!event) break;
                handle(event);
                std::free(event);
            }
            types = typeList(x, owner, typeListAtom);
        }
        const uint32_t noEvents = 0;
        xcb_change_window_attributes(x.c, owner, XCB_CW_EVENT_MASK, &noEvents);
        xcb_flush(x.c);
        // Whatever is left over belongs to this read.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x.c)) std::free(event);

        DragOffer offer;
        if (types)
            for (xcb_atom_t atom : *types) {
                const QString name = x.name(atom);
                if (!name.isEmpty() && !offer.types.contains(name)) offer.types << name;
            }
        for (const Conversion& conversion : conversions) {
            if (!conversion.bytes) continue;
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

}  // namespace pelmar
