/*
 * Takes one snapshot of the X server's windows and turns each viewable one into a set of facts for
 * the picker. The small helpers wrap xcb's request and reply pairs so that a failed or absent
 * answer becomes a null, an empty list or nullopt. The main function first settles the stacking
 * order, then queries each window in that order, so the result keeps it. Each reply is waited for
 * before the next request goes out, and a window may vanish in between; its missing replies then
 * drop it or leave fields at their defaults.
 */
#include "recorder/WindowList.h"

#include "platform/ScreenStream.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace pelmar {

namespace {

// xcb allocates replies with malloc and leaves freeing them to the caller, so the default delete
// would be the wrong release.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// The 1 asks for existing atoms only. A name that nobody has interned gives XCB_ATOM_NONE, which
// property() turns into null without a round trip.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// `longs` counts 32-bit units, so the default reads at most 4096 bytes. A property of another type
// than asked for comes back with its own format but no value, which numbers() reads as empty.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                         uint32_t longs = 1024) {
    if (name == XCB_ATOM_NONE) return nullptr;
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, longs), nullptr));
    if (r && r->format == 0) return nullptr;  // not set
    return r;
}

std::vector<uint32_t> numbers(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes, hence the division: 12 bytes are three values.
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<uint32_t> number(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
    const auto v = numbers(property(c, w, name, XCB_ATOM_CARDINAL, 1));
    if (v.empty()) return std::nullopt;
    return v.front();
}

QString atomName(xcb_connection_t* c, xcb_atom_t a) {
    Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    if (!r) return {};
    return QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

}  // namespace

std::vector<WindowPicking::WindowFacts> topLevelWindows() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return {};
    const xcb_window_t root = screen->root;

    const xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t currentDesktop = atom(c, "_NET_CURRENT_DESKTOP");
    const xcb_atom_t wmDesktop = atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t wmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t pid = atom(c, "_NET_WM_PID");
    const xcb_atom_t opacity = atom(c, "_NET_WM_WINDOW_OPACITY");

    // Front first. The stacking list counts only while its window manager
    // runs: one that has gone leaves the property behind.
    std::vector<xcb_window_t> order;
    const std::vector<uint32_t> check = numbers(property(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1));
    const bool managed = !check.empty() && Reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply(
                                               c, xcb_get_window_attributes(c, check.front()), nullptr)) != nullptr;
    // The list runs from bottom to top, and inserting at the front reverses it: A, B, C becomes C,
    // B, A.
    if (managed)
        for (uint32_t w : numbers(property(c, root, stacking, XCB_ATOM_WINDOW))) order.insert(order.begin(), w);
    // Also taken when a running window manager gives no list. The tree's children come bottom
    // first too, so they are walked backwards.
    if (order.empty()) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) order.push_back(children[i]);
        }
    }
    const std::optional<uint32_t> desktop = number(c, root, currentDesktop);
    // X reports pixels while Qt works in scaled units: at a ratio of 2, a frame at x 600 and 1600
    // wide becomes x 300 and 800 wide.
    const qreal ratio = app->devicePixelRatio() > 0 ? app->devicePixelRatio() : 1.0;

    std::vector<WindowPicking::WindowFacts> facts;
    for (xcb_window_t w : order) {
        WindowPicking::WindowFacts f;
        f.id = w;
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        // Input-only windows can be mapped but have no content to show.
        f.viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        if (!f.viewable) continue;  // most of the root's children
        const std::optional<QRect> frame = windowFrame(w);
        if (!frame) continue;
        f.frame = QRect(QPoint(qRound(frame->x() / ratio), qRound(frame->y() / ratio)),
                        QSize(qRound(frame->width() / ratio), qRound(frame->height() / ratio)));
        // 0xFFFFFFFF marks a window shown on all desktops. For it, or when either number is
        // unknown, the field keeps its default.
        if (const auto d = number(c, w, wmDesktop); d && desktop && *d != 0xFFFFFFFFu) f.onCurrentDesktop = *d == *desktop;
        for (uint32_t a : numbers(property(c, w, wmState, XCB_ATOM_ATOM)))
            if (a == hidden) f.hidden = true;
        // A window lists its types in order of preference, so the first one counts:
        // _NET_WM_WINDOW_TYPE_DOCK becomes "dock".
        if (const auto types = numbers(property(c, w, windowType, XCB_ATOM_ATOM)); !types.empty()) {
            QString name = atomName(c, types.front());
            name.remove(QStringLiteral("_NET_WM_WINDOW_TYPE_"));
            f.type = name.toLower();
        }
        if (const auto p = number(c, w, pid)) f.pid = *p;
        // The full 32-bit range maps to 0 to 1, so 0x80000000 is about 0.5.
        if (const auto o = number(c, w, opacity)) f.opacity = double(*o) / 0xFFFFFFFFu;
        // The value is two strings, instance then class, each ended by a null byte. Splitting
        // "a\0B\0" gives "a", "B" and an empty rest, so index 1 is the class.
        if (auto cls = property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); cls && cls->format == 8) {
            const QByteArray raw(static_cast<const char*>(xcb_get_property_value(cls.get())),
                                 xcb_get_property_value_length(cls.get()));
            const QList<QByteArray> parts = raw.split('\0');
            if (parts.size() >= 2) f.appClass = QString::fromUtf8(parts[1]);
        }
        facts.push_back(std::move(f));
    }
    return facts;
}

}  // namespace pelmar
