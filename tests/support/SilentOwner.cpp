/*
 * Claims the X11 CLIPBOARD selection on a private xcb connection and reads no events from it, so
 * requests for the contents go unanswered. The constructor connects, creates the windows and
 * interns the atom before its first take(). Later calls share that state and check the connection
 * for an error first.
 */
#include "support/SilentOwner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace pelmar::test {

struct SilentOwner::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t windows[2] = {XCB_NONE, XCB_NONE};
    int current = 0;
    xcb_atom_t clipboard = XCB_NONE;

    // Who owns the clipboard now, asked of the server.
    xcb_window_t owner() const {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        // A failed query counts as no owner; free() accepts the null reply.
        const xcb_window_t found = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        return found;
    }
    void take() {
        // Taken in turn by two windows, so every retake is a change of owner.
        current = 1 - current;
        xcb_set_selection_owner(c, windows[current], clipboard, XCB_CURRENT_TIME);
        // xcb only queues the request, so without a flush the server might not see the change yet.
        xcb_flush(c);
    }
};

SilentOwner::SilentOwner() : x_(std::make_unique<Connection>()) {
    x_->c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure. The atom then stays XCB_NONE, which makes
    // owns() false.
    if (xcb_connection_has_error(x_->c)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_->c)).data;
    for (xcb_window_t& window : x_->windows) {
        window = xcb_generate_id(x_->c);
        xcb_create_window(x_->c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    const char* name = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(x_->c, xcb_intern_atom(x_->c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    x_->clipboard = atom ? atom->atom : XCB_NONE;
    std::free(atom);
    x_->take();
}

SilentOwner::~SilentOwner() { xcb_disconnect(x_->c); }

bool SilentOwner::owns() const {
    if (xcb_connection_has_error(x_->c) || x_->clipboard == XCB_NONE) return false;
    return x_->owner() == x_->windows[x_->current];
}

void SilentOwner::retake() {
    if (!xcb_connection_has_error(x_->c)) x_->take();
}

}  // namespace pelmar::test
