/*
 * Keeps an input-only window over a rectangle of the screen and turns left presses on it into
 * signals. Placement creates the window on first need, raises and maps it. Events come in through
 * a socket notifier; when another window is mapped or moved, one deferred pass puts the zone back
 * above whatever managed window covers it. Calls that wait for a reply also queue a read, because
 * events may have been taken off the socket meanwhile.
 */
#include "platform/PressZone.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

namespace pelmar {

std::unique_ptr<PressZone> PressZone::create() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return std::make_unique<X11PressZone>();
    return std::make_unique<FakePressZone>();
}

// Plain xcb: errors (a window gone while we look at it) arrive as replies or
// events that we drop, never through Xlib's process-wide handler.
struct X11PressZone::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    QSocketNotifier* notifier = nullptr;

    // Replies are malloc'ed by xcb and belong to the caller, so they are released with free. A
    // failed request gives a null pointer, for which no deleter runs.
    template <typename Reply>
    static std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
        return {reply, &std::free};
    }
};

X11PressZone::X11PressZone() : x_(new Connection) {
    int screenNumber = 0;
    x_->c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect does not return null on failure, and even a failed connection has to be
    // disconnected. A null c then tells the later calls to do nothing.
    if (xcb_connection_has_error(x_->c)) {
        xcb_disconnect(x_->c);
        x_->c = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x_->c));
    // Steps to the screen that DISPLAY names: for ":0.1" screenNumber is 1 and the iterator
    // advances once.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    x_->root = it.data->root;
    // Windows mapped, moved or restacked anywhere may cover the zone.
    const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_->c, x_->root, XCB_CW_EVENT_MASK, &rootEvents);
    x_->notifier = new QSocketNotifier(xcb_get_file_descriptor(x_->c), QSocketNotifier::Read, this);
    connect(x_->notifier, &QSocketNotifier::activated, this, &X11PressZone::readEvents);
    xcb_flush(x_->c);
}

X11PressZone::~X11PressZone() {
    if (!x_->c) return;
    // Goes before the disconnect closes the descriptor, or the notifier would be left watching a
    // closed one.
    delete x_->notifier;
    if (window_) xcb_destroy_window(x_->c, window_);
    xcb_disconnect(x_->c);  // flushes
}

void X11PressZone::setGeometry(const QRect& rect) {
    rect_ = rect;
    if (!x_->c) return;
    if (rect.isEmpty()) {
        // Only unmapped: the window and its id are kept for the next placement.
        if (window_) xcb_unmap_window(x_->c, window_);
        xcb_flush(x_->c);
        return;
    }
    // Creation waits for a non-empty rectangle, as X refuses a window of zero width or height.
    if (!window_) {
        window_ = xcb_generate_id(x_->c);
        // Values in the order of their mask bits.
        const uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(x_->c, XCB_COPY_FROM_PARENT, window_, x_->root, int16_t(rect.x()),
                          int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        nameWindow();
    } else {
        // A negative coordinate survives the cast: -10 becomes 4294967286, whose low 16 bits the
        // server reads as -10 again.
        const uint32_t values[] = {uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()),
                                   uint32_t(rect.height())};
        xcb_configure_window(x_->c, window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    // Each placement raises the zone above everything, unmanaged windows included; later passes of
    // keepOnTop go just above the covering window.
    const uint32_t top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x_->c, window_, XCB_CONFIG_WINDOW_STACK_MODE, &top);
    xcb_map_window(x_->c, window_);
    xcb_flush(x_->c);
}

void X11PressZone::setTitle(const QString& title) {
    // Kept, since the window may not exist yet; setGeometry applies it on creation.
    title_ = title;
    nameWindow();
}

void X11PressZone::nameWindow() {
    if (!x_->c || !window_) return;
    const auto atom = [this](const char* name) {
        auto reply = Connection::owned(
            xcb_intern_atom_reply(x_->c, xcb_intern_atom(x_->c, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const QByteArray title = title_.toUtf8();
    const QByteArray instance = QCoreApplication::applicationName().toUtf8();
    QByteArray windowClass = instance + '\0' + instance + '\0';
    // WM_CLASS holds two strings, each ended by a null: the instance, then the class. For "demo"
    // the bytes are demo, null, demo, null, and index 4 + 1 is the first letter of the class,
    // giving "Demo".
    if (!instance.isEmpty()) windowClass[instance.size() + 1] = char(std::toupper(instance[0]));
    // The STRING type is Latin-1 and cannot hold every title; _NET_WM_NAME below carries the full
    // text in UTF-8.
    xcb_change_property(x_->c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title_.toLatin1().size()), title_.toLatin1().constData());
    xcb_change_property(x_->c, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        uint32_t(title.size()), title.constData());
    xcb_change_property(x_->c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(windowClass.size()), windowClass.constData());
    xcb_flush(x_->c);
    readSoon();
}

bool X11PressZone::isShown() const {
    if (!x_->c || !window_) return false;
    auto a = Connection::owned(
        xcb_get_window_attributes_reply(x_->c, xcb_get_window_attributes(x_->c, window_), nullptr));
    readSoon();
    // Viewable means mapped along with its ancestors; a window lying over the zone does not change
    // the answer.
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

void X11PressZone::readEvents() {
    bool restack = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->c)) {
        // The top bit marks events sent through SendEvent and is not part of the type.
        switch (event->response_type & 0x7f) {
        case XCB_BUTTON_PRESS: {
            const auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
            if (e->event == window_ && e->detail == 1) emit pressed();
            break;
        }
        case XCB_BUTTON_RELEASE: {
            const auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
            // A press grabs the pointer for this window until the buttons are up, so the release
            // arrives here even when the pointer has left the zone.
            if (e->event == window_ && e->detail == 1) emit released();
            break;
        }
        case XCB_MAP_NOTIFY:
            // The zone's own changes are left out here and below: keepOnTop moves the zone, and
            // answering that with another pass would go on without end.
            restack |= reinterpret_cast<xcb_map_notify_event_t*>(event)->window != window_;
            break;
        case XCB_CONFIGURE_NOTIFY:
            restack |= reinterpret_cast<xcb_configure_notify_event_t*>(event)->window != window_;
            break;
        case XCB_CIRCULATE_NOTIFY:
            restack = true;
            break;
        default:
            break;  // errors included: a window gone while we looked
        }
        std::free(event);
    }
    if (xcb_connection_has_error(x_->c)) {
        // A dead socket stays readable, so the notifier would otherwise fire over and over.
        x_->notifier->setEnabled(false);  // the server went away
        return;
    }
    // One look after a burst of changes (a window dragged over the zone).
    if (restack && window_ && !restackQueued_) {
        restackQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the pass, so changes read after it can queue another.
            restackQueued_ = false;
            keepOnTop();
        });
    }
}

// Moves the zone just above the topmost managed window that overlaps it.
// Windows that bypass the manager (menus, the region picker, a screen
// locker) are left above it.
void X11PressZone::keepOnTop() {
    if (!x_->c || !window_ || rect_.isEmpty()) return;
    // Queued before the first request, so it holds for every early return below; it runs once
    // control is back in the event loop.
    readSoon();
    auto tree = Connection::owned(xcb_query_tree_reply(x_->c, xcb_query_tree(x_->c, x_->root), nullptr));
    if (!tree) return;
    // The server lists children from bottom to top, so those after our own index lie above the
    // zone.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int self = -1;
    for (int i = 0; i < count; ++i)
        if (children[i] == window_) self = i;
    if (self < 0) return;

    // All requests go out before the first reply is read, which costs about one round trip instead
    // of two per window.
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> above;
    for (int i = self + 1; i < count; ++i)
        above.emplace_back(xcb_get_window_attributes(x_->c, children[i]), xcb_get_geometry(x_->c, children[i]));
    xcb_window_t covering = 0;
    // The last match wins, which is the topmost. With children A, zone, B, C, menu, where B and C
    // overlap the zone, self is 1 and C is found at i = 1, as children[3]. The zone ends up
    // between C and the menu.
    for (int i = 0; i < int(above.size()); ++i) {
        auto a = Connection::owned(xcb_get_window_attributes_reply(x_->c, above[i].first, nullptr));
        auto g = Connection::owned(xcb_get_geometry_reply(x_->c, above[i].second, nullptr));
        if (!a || !g || a->override_redirect || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const int b = g->border_width;
        // X gives the outer corner but a size without the border: width 100 with border 2 spans
        // 104 pixels.
        if (QRect(g->x, g->y, g->width + 2 * b, g->height + 2 * b).intersects(rect_))
            covering = children[self + 1 + i];
    }
    if (!covering) return;
    const uint32_t values[] = {covering, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x_->c, window_, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(x_->c);
}

// Waiting for a reply may have queued events without the socket telling.
void X11PressZone::readSoon() const {
    // Queued rather than called directly, so that pressed() is not emitted from inside a query
    // such as isShown(). Qt drops the call if the zone is destroyed first.
    QMetaObject::invokeMethod(const_cast<X11PressZone*>(this), &X11PressZone::readEvents, Qt::QueuedConnection);
}

}  // namespace pelmar
