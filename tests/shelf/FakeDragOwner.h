#pragma once

// Another program's drag source, reduced to what a reader of its drag meets:
// it owns the drag selection from a connection and a thread of its own and
// answers requests for its "text/uri-list" the way a Qt program does while
// its drag is under way: only a request made with the one time stamp it
// takes at that moment, refusing every other with neither target nor
// property. Its list can go in pieces (INCR), and it can announce a size of
// its choosing for them.

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace pelmar::test {

class FakeDragOwner {
public:
    // `piece`: the bytes of each piece, 0 for the whole list at once.
    // `announced`: the size an answer in pieces announces, -1 for the true one.
    explicit FakeDragOwner(QByteArray list, std::size_t piece = 0, std::int64_t announced = -1)
        : list_(std::move(list)), piece_(piece), announced_(announced) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        selection_ = atom("XdndSelection");
        uriList_ = atom("text/uri-list");
        incr_ = atom("INCR");
        // A real time stamp for the selection, as a drag source takes it with
        // the time of the event that began its drag.
        const xcb_atom_t stamp = atom("PELMAR_TEST_STAMP");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const bool stamped = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (stamped) time_ = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (stamped) break;
        }
        xcb_set_selection_owner(c_, window_, selection_, time_);
        xcb_flush(c_);
        wake_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeDragOwner() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) ::close(wake_);
        xcb_disconnect(c_);
    }
    FakeDragOwner(const FakeDragOwner&) = delete;
    FakeDragOwner& operator=(const FakeDragOwner&) = delete;

    std::uint32_t window() const { return window_; }
    // The time it took the selection with.
    std::uint32_t time() const { return time_; }
    // The one time stamp answered from now on; 0 (CurrentTime) is what a Qt
    // source takes while its pointer is over no drop target.
    void accept(std::uint32_t time) { accepted_ = time; }
    int refusals() const { return refusals_; }
    int answers() const { return answers_; }
    // Pieces sent, the empty last one included.
    int pieces() const { return pieces_; }

private:
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        std::size_t sent;
        bool ended;
    };

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    void notify(const xcb_selection_request_event_t* request, xcb_atom_t target, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = request->time;
        n.requestor = request->requestor;
        n.selection = request->selection;
        n.target = target;
        n.property = property;
        xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }

    void answer(const xcb_selection_request_event_t* request) {
        if (request->time != accepted_.load() || request->target != uriList_) {
            ++refusals_;
            notify(request, XCB_ATOM_NONE, XCB_ATOM_NONE);
            return;
        }
        ++answers_;
        if (!piece_ || std::size_t(list_.size()) <= piece_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, uriList_, 8,
                                std::uint32_t(list_.size()), list_.constData());
            notify(request, uriList_, request->property);
            return;
        }
        // In pieces: the size first; each piece once the last one was taken.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, request->requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = std::uint32_t(announced_ >= 0 ? std::min<std::int64_t>(announced_, UINT32_MAX) : list_.size());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr_, 32, 1, &size);
        notify(request, uriList_, request->property);
        transfers_.push_back({request->requestor, request->property, 0, false});
    }

    void taken(const xcb_property_notify_event_t* n) {
        if (n->state != XCB_PROPERTY_DELETE) return;
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != n->window || it->property != n->atom) continue;
            const std::size_t size = std::min(piece_, std::size_t(list_.size()) - it->sent);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, it->requestor, it->property, uriList_, 8,
                                std::uint32_t(size), list_.constData() + it->sent);
            ++pieces_;
            it->sent += size;
            if (size == 0) transfers_.erase(it);
            return;
        }
    }

    void run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const std::uint8_t type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST)
                    answer(reinterpret_cast<xcb_selection_request_event_t*>(event));
                else if (type == XCB_PROPERTY_NOTIFY)
                    taken(reinterpret_cast<xcb_property_notify_event_t*>(event));
                std::free(event);
            }
            xcb_flush(c_);
            if (xcb_connection_has_error(c_)) return;
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) return;
        }
    }

    QByteArray list_;
    std::size_t piece_;
    std::int64_t announced_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0, uriList_ = 0, incr_ = 0;
    std::uint32_t time_ = 0;
    std::atomic<std::uint32_t> accepted_{0};
    std::atomic<int> refusals_{0}, answers_{0}, pieces_{0};
    std::vector<Transfer> transfers_;  // the thread's
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace pelmar::test
