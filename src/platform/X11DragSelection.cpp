#include "platform/DragSelection.h"
#include "platform/XThreads.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLoggingCategory>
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

// "pelmar.drag.debug=true" in QT_LOGGING_RULES traces which times a read asks with and how each is answered.
Q_LOGGING_CATEGORY(dragLog, "pelmar.drag", QtWarningMsg)

DragSelection*& installedDragSelection() {
    static DragSelection* selection = nullptr;
    return selection;
}

using Steady = std::chrono::steady_clock;

// How long a drag source gets to answer a request, and to write its type
// list when none of its answers brought data. A busy machine can keep a
// source from its event loop for a good while, and a read waits on a thread
// of its own: a source gets half a minute for each answer (or piece of one),
// unless a newer read or the drag's end comes first.
constexpr std::chrono::milliseconds conversionTime{30000};
constexpr std::chrono::milliseconds typeListTime{100};
constexpr std::chrono::milliseconds answerGrace{5};
// Rounds of requests one read may ask, and the properties they take turns
// with (rounds asked together name different times, of which a source
// answers one; one that answers any time has answered the first).
constexpr std::size_t maxRounds = 64;
constexpr std::size_t propertySlots = 4;
// The pointer motions remembered while the left button is down.
constexpr std::size_t maxMotions = 32;
constexpr uint32_t chunkWords = 1 << 20;  // a property is read 4 MiB at a time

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
    if (holding) {
        held_.emplace_back(context, std::move(done));
        return;
    }
    QTimer::singleShot(0, context, [done = std::move(done), offer = offer] { done(offer); });
}

void FakeDragSelection::answerHeld() {
    auto held = std::move(held_);
    held_.clear();
    for (auto& [context, done] : held)
        if (context) done(offer);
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
    // The latest position a drag source sent to one of our windows: its
    // source window and time stamp, which is the one time a Qt source
    // answers; `heardCount` moves with each.
    quint32 heardSource = 0;
    quint32 heardTime = 0;
    quint64 heardCount = 0;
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

    // Main thread: a drag source sent a position to one of our windows.
    void hear(quint32 source, quint32 time) {
        {
            std::lock_guard lock(mutex);
            heardSource = source;
            heardTime = time;
            ++heardCount;
        }
        if (thread.joinable()) knock();
    }

    // The time of a position `owner` sent since `seen`, which it moves on.
    std::optional<xcb_timestamp_t> heardFrom(xcb_window_t owner, quint64& seen) {
        std::lock_guard lock(mutex);
        if (heardCount == seen) return std::nullopt;
        seen = heardCount;
        if (heardSource != owner) return std::nullopt;
        return heardTime;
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
        // The times of the pointer's motions since the left button went
        // down, latest last: a Qt source answers only the time of its last
        // message to a drop target, often one over its own window before
        // its drag was announced.
        bool held = false;
        std::deque<xcb_timestamp_t> motions;

        // The raw pointer event `event` is, with its time and button; nothing for any other event.
        struct Raw {
            uint16_t type;
            xcb_timestamp_t time;
            uint32_t detail;
        };
        std::optional<Raw> raw(const xcb_generic_event_t* event) const {
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return std::nullopt;
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (ge->extension != xiOpcode) return std::nullopt;
            // After type, extension, sequence, length, evtype and device: the time, then the detail.
            Raw r{ge->event_type, 0, 0};
            std::memcpy(&r.time, reinterpret_cast<const char*>(event) + 12, sizeof r.time);
            std::memcpy(&r.detail, reinterpret_cast<const char*>(event) + 16, sizeof r.detail);
            return r;
        }
        // Notes a raw pointer event; the time of a motion that counts, nothing for any other event.
        std::optional<xcb_timestamp_t> note(const xcb_generic_event_t* event) {
            const std::optional<Raw> r = raw(event);
            if (!r) return std::nullopt;
            if ((r->type == XI_RawButtonPress || r->type == XI_RawButtonRelease) && r->detail == 1) {
                held = r->type == XI_RawButtonPress;
                if (held) motions.clear();
                selectEvents();
                return std::nullopt;
            }
            if (r->type != XI_RawMotion || !(following || held)) return std::nullopt;
            lastMotion = r->time;
            motions.push_back(r->time);
            if (motions.size() > maxMotions) motions.pop_front();
            return r->time;
        }
        void selectMotion(bool on) {
            if (on != following && !on) lastMotion = 0;
            following = on;
            selectEvents();
        }
        // The left button always; the motions while it is down or the pointer is followed.
        void selectEvents() {
            if (xiOpcode < 0) return;
            const bool motion = following || held;
            if (motion == motionSelected && buttonsSelected) return;
            motionSelected = motion;
            buttonsSelected = true;
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawButtonPress);
            XISetMask(bits, XI_RawButtonRelease);
            if (motion) XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
            XISelectEvents(dpy, root, &mask, 1);
            XFlush(dpy);
        }
        bool motionSelected = false;
        bool buttonsSelected = false;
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
                x.note(event);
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
        // Told when an answer in pieces brings its next piece.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(x.c, 0, x.requestor, x.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x.c);
    }

    // Whether the read under way has lost its use: the reader stops, a newer
    // read waits, or the drag it was made for ended (the pointer is no longer
    // followed).
    bool superseded(bool followed) {
        std::lock_guard lock(mutex);
        return stop || !queue.empty() || (followed && !follow);
    }

    // The next event before `until` (without one, however long it takes);
    // nothing when the time ran out or the read lost its use.
    // Nothing either when a position was heard since `heardSeen`.
    xcb_generic_event_t* nextEvent(xcb_connection_t* c, std::optional<Steady::time_point> until, bool followed,
                                   const quint64* heardSeen = nullptr) {
        for (;;) {
            if (superseded(followed)) return nullptr;
            if (heardSeen) {
                std::lock_guard lock(mutex);
                if (heardCount != *heardSeen) return nullptr;
            }
            if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return event;
            if (xcb_connection_has_error(c)) return nullptr;
            int wait = -1;
            if (until) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Steady::now()).count();
                if (left <= 0) return nullptr;
                wait = int(std::min<long long>(left, conversionTime.count()));
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(fds, 2, wait);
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

    enum class Taken { bytes, pieces, nothing, tooLarge };

    // Reads `property` of the requestor window into `into`, within the bound,
    // and then deletes it; `pieces` when its owner sends it in pieces (INCR),
    // which the deletion asks for. What passes the bound is left in place,
    // so no further piece is asked for.
    static Taken take(Connection& x, xcb_atom_t property, xcb_atom_t incr, QByteArray& into) {
        for (uint32_t offset = 0;;) {
            Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                x.c, xcb_get_property(x.c, 0, x.requestor, property, XCB_GET_PROPERTY_TYPE_ANY, offset, chunkWords),
                nullptr));
            if (!reply || reply->type == XCB_ATOM_NONE) return Taken::nothing;
            const int length = xcb_get_property_value_length(reply.p);
            if (reply->type == incr) {
                // Its value is at least the size to come.
                uint32_t size = 0;
                if (length >= int(sizeof size)) std::memcpy(&size, xcb_get_property_value(reply.p), sizeof size);
                if (qsizetype(size) > DragSelection::maxBytes) return Taken::tooLarge;
                xcb_delete_property(x.c, x.requestor, property);
                xcb_flush(x.c);
                return Taken::pieces;
            }
            if (into.size() + length + qsizetype(reply->bytes_after) > DragSelection::maxBytes) return Taken::tooLarge;
            into.append(static_cast<const char*>(xcb_get_property_value(reply.p)), length);
            if (reply->bytes_after == 0) {
                xcb_delete_property(x.c, x.requestor, property);
                xcb_flush(x.c);
                return Taken::bytes;
            }
            offset += uint32_t(length) / 4;
        }
    }

    struct Conversion {
        enum class State { asked, refused, pieces, read, tooLarge };
        QString target;
        xcb_atom_t atom;
        xcb_atom_t property;
        xcb_timestamp_t time;
        std::size_t round;
        State state = State::asked;
        QByteArray bytes;

        bool waiting() const { return state == State::asked || state == State::pieces; }
    };

    // `followed`: the pointer was followed as the read began.
    DragOffer readOffer(Connection& x, const Request& request, bool followed) {
        using State = Conversion::State;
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
        // source only the one of its last message to a drop target (at
        // first the time it took the selection with, often that of the
        // pointer's latest motion) or, while the pointer is over no drop
        // target, no time at all. A request that names another time is
        // refused, and the right one changes as the pointer moves: once a
        // round is refused, the pointer's next motion brings a round with
        // its time and one without.
        std::vector<Conversion> conversions;
        std::vector<xcb_timestamp_t> tried;  // the time of each round
        std::vector<xcb_timestamp_t> heard;  // of them, the times the source sent us
        const auto guessedRounds = [&] { return tried.size() - heard.size(); };
        Steady::time_point lastProgress = Steady::now();
        const auto ask = [&](xcb_timestamp_t time, bool sent = false) {
            if (targets.empty() || (sent ? heard.size() : guessedRounds()) >= maxRounds) return;
            // A guessed time refused once is refused for good; only "no time"
            // comes right again. A time the source sent is the one it answers
            // from then on, though it may have refused it as a guess before.
            const std::vector<xcb_timestamp_t>& asked = sent ? heard : tried;
            if ((sent || time != XCB_CURRENT_TIME) && std::find(asked.begin(), asked.end(), time) != asked.end())
                return;
            const std::size_t round = tried.size();
            tried.push_back(time);
            if (sent) heard.push_back(time);
            qCDebug(dragLog) << "round" << round << "asks with time" << time << (sent ? "(from a position)" : "");
            for (size_t i = 0; i < targets.size(); ++i) {
                const xcb_atom_t property =
                    x.atom(QStringLiteral("PELMAR_DRAG_%1_%2").arg(round % propertySlots).arg(i));
                if (!property) continue;
                conversions.push_back({targets[i].first, targets[i].second, property, time, round, State::asked, {}});
                xcb_convert_selection(x.c, x.requestor, selection, targets[i].second, property, time);
            }
            xcb_flush(x.c);
            lastProgress = Steady::now();
        };
        const auto any = [&](auto&& test) { return std::any_of(conversions.begin(), conversions.end(), test); };
        const auto waiting = [&] { return any([](const Conversion& c) { return c.waiting(); }); };
        const auto inPieces = [&] { return any([](const Conversion& c) { return c.state == State::pieces; }); };
        const auto answeredWithData = [&] {
            return any([](const Conversion& c) { return c.state != State::asked && c.state != State::refused; });
        };
        // Once the first rounds are refused, the motions since the drag
        // began, the latest first: the source may have taken the time of one
        // as its pointer crossed its own window, before this read began.
        bool historyAsked = false;
        const auto askHistory = [&] {
            if (historyAsked || waiting() || answeredWithData()) return;
            historyAsked = true;
            for (auto it = x.motions.rbegin(); it != x.motions.rend(); ++it)
                if (int32_t(*it - request.time) > 0) ask(*it);
        };
        // The time of the source's latest position to one of our windows is
        // the one it answers: asked as soon as it is heard, before any
        // guess, unless data came already. A time before the selection's is
        // from an earlier drag.
        quint64 heardSeen = 0;
        const auto askHeard = [&] {
            const std::optional<xcb_timestamp_t> time = heardFrom(owner, heardSeen);
            if (time && int32_t(*time - request.time) >= 0 && !answeredWithData()) ask(*time, true);
        };
        bool moved = false;  // the pointer moved since the last round was asked
        const auto askAgain = [&] {
            if (!moved || waiting() || answeredWithData()) return;
            moved = false;
            ask(x.lastMotion);
            ask(XCB_CURRENT_TIME);
        };
        // The request a notice answers: the one of its property when it
        // brings data, else the first one waiting of its time and target (a
        // Qt source names no target when it refuses).
        const auto answered = [&](const xcb_selection_notify_event_t& n) -> Conversion* {
            for (Conversion& c : conversions) {
                if (c.state != State::asked || c.time != n.time) continue;
                if (n.property != XCB_ATOM_NONE ? n.property == c.property
                                                : n.target == XCB_ATOM_NONE || n.target == c.atom)
                    return &c;
            }
            return nullptr;
        };

        // Done once a round has all its answers, some with data; once data
        // came, the other answers get a moment, the pieces of one all the
        // time they take. Done too when every request was refused, unless
        // the pointer is followed: its next motion asks again.
        std::optional<Steady::time_point> firstData;
        bool listChanged = false;
        const auto finished = [&] {
            if (any([](const Conversion& c) { return c.state == State::tooLarge; })) return true;
            if (firstData && !inPieces() && Steady::now() >= *firstData + answerGrace) return true;
            // A list written meanwhile that names none of the targets: nothing to wait for.
            if (listChanged && !types) {
                types = typeList(x, owner, typeListAtom);
                if (types && std::none_of(targets.begin(), targets.end(), [&](const auto& t) {
                        return std::find(types->begin(), types->end(), t.second) != types->end();
                    }))
                    return true;
            }
            for (std::size_t round = 0; round < tried.size(); ++round) {
                bool open = false, data = false;
                for (const Conversion& c : conversions) {
                    if (c.round != round) continue;
                    open = open || c.waiting();
                    data = data || c.state == State::read;
                }
                if (!open && data) return true;
            }
            if (waiting()) return false;
            return !followed || targets.empty() || guessedRounds() >= maxRounds;
        };
        const auto arrived = [&](Conversion& c, Taken taken) {
            lastProgress = Steady::now();
            switch (taken) {
            case Taken::bytes:
                c.state = State::read;
                if (!firstData) firstData = Steady::now();
                break;
            case Taken::pieces:
                c.state = State::pieces;
                break;
            case Taken::nothing:
                c.state = State::refused;
                break;
            case Taken::tooLarge:
                c.state = State::tooLarge;
                c.bytes.clear();
                c.bytes.squeeze();
                break;
            }
        };
        const auto handle = [&](xcb_generic_event_t* event) {
            if (x.raw(event)) {
                if (x.note(event) && x.following) moved = true;
                return;
            }
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                if (n->requestor != x.requestor || n->selection != selection) return;
                Conversion* c = answered(*n);
                qCDebug(dragLog) << "answer for time" << n->time << (n->property == XCB_ATOM_NONE ? "refused" : "given")
                                 << (c ? "" : "(no request of ours)");
                if (!c) return;
                if (n->property == XCB_ATOM_NONE)
                    arrived(*c, Taken::nothing);  // refused
                else
                    arrived(*c, take(x, n->property, incr, c->bytes));
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (n->state != XCB_PROPERTY_NEW_VALUE) return;
                if (n->window == owner && n->atom == typeListAtom) listChanged = true;
                if (n->window != x.requestor) return;
                // The next piece of an answer in pieces; an empty one ends it.
                for (Conversion& c : conversions) {
                    if (c.state != State::pieces || c.property != n->atom) continue;
                    const qsizetype before = c.bytes.size();
                    const Taken taken = take(x, n->atom, incr, c.bytes);
                    if (taken == Taken::tooLarge) {
                        arrived(c, taken);
                    } else if (taken == Taken::bytes) {
                        lastProgress = Steady::now();
                        if (c.bytes.size() == before) arrived(c, taken);
                    }
                    break;
                }
            }
        };
        qCDebug(dragLog) << "read of owner" << owner << "taken at" << request.time << "last motion" << x.lastMotion
                         << "motions" << std::vector<xcb_timestamp_t>(x.motions.begin(), x.motions.end());
        askHeard();
        ask(request.time);
        ask(XCB_CURRENT_TIME);
        if (x.lastMotion) ask(x.lastMotion);
        while (!finished()) {
            std::optional<Steady::time_point> until;
            if (waiting()) until = lastProgress + conversionTime;
            if (firstData && !inPieces()) until = std::min(until.value_or(*firstData + answerGrace), *firstData + answerGrace);
            xcb_generic_event_t* event = nextEvent(x.c, until, followed, &heardSeen);
            if (!event) {
                if (superseded(followed) || xcb_connection_has_error(x.c) || (until && Steady::now() >= *until)) break;
                askHeard();
                continue;
            }
            handle(event);
            std::free(event);
            askHistory();
            askAgain();
        }
        if (!types && !answeredWithData()) {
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

        qCDebug(dragLog) << "read over after" << tried.size() << "rounds, data:" << answeredWithData();
        DragOffer offer;
        if (types)
            for (xcb_atom_t atom : *types) {
                const QString name = x.name(atom);
                if (!name.isEmpty() && !offer.types.contains(name)) offer.types << name;
            }
        for (const Conversion& conversion : conversions) {
            const bool tooLarge = conversion.state == State::tooLarge;
            if (!tooLarge && (conversion.state != State::read || offer.data.contains(conversion.target))) continue;
            if (!offer.types.contains(conversion.target)) offer.types << conversion.target;
            if (tooLarge) {
                if (!offer.tooLarge.contains(conversion.target)) offer.tooLarge << conversion.target;
            } else {
                offer.data[conversion.target] = conversion.bytes;
            }
        }
        return offer;
    }
};

// Hears the positions drag sources send to this program's windows on Qt's
// own connection (every Qt top-level takes drops) and tells the reader their
// time stamps. Leaves each event to Qt.
class X11DragSelection::PositionFilter final : public QAbstractNativeEventFilter {
public:
    PositionFilter(Reader& reader, xcb_atom_t position) : reader_(reader), position_(position) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // The source's window first, the time fourth.
        if (m->type == position_ && m->format == 32) reader_.hear(m->data.data32[0], m->data.data32[3]);
        return false;
    }

private:
    Reader& reader_;
    xcb_atom_t position_;
};

X11DragSelection::X11DragSelection() : reader_(std::make_unique<Reader>()) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const char name[] = "XdndPosition";
    Freed<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(sizeof name - 1), name), nullptr));
    if (!reply || reply->atom == XCB_ATOM_NONE) return;
    positions_ = std::make_unique<PositionFilter>(*reader_, reply->atom);
    qGuiApp->installNativeEventFilter(positions_.get());
}

X11DragSelection::~X11DragSelection() {
    if (positions_ && qGuiApp) qGuiApp->removeNativeEventFilter(positions_.get());
}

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
