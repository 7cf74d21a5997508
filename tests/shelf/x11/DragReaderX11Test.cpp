// The drag's offer read on the test X server from a source that answers
// one time stamp at a time, as a Qt program's drag does, and from sources
// that send their list in pieces, within the bound or past it.
#include "platform/DragSelection.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/FakeDragOwner.h"
#include "shelf/X11DragDriver.h"

#include <QObject>
#include <QWindow>
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <X11/extensions/XTest.h>
// Xlib's short type names, taken away again by the other tests' X headers.
#ifndef Bool
#define Bool int
#define Status int
#endif
#include <X11/extensions/XInput2.h>
#undef Bool
#undef Status

namespace pelmar {
namespace {

using namespace std::chrono_literals;

// A list of `bytes` bytes of file URIs, one a line.
QByteArray uriList(qsizetype bytes) {
    QByteArray list;
    list.reserve(bytes);
    for (int i = 0; list.size() < bytes; ++i) list += "file:///tmp/dragged/picture-" + QByteArray::number(i) + ".png\r\n";
    list.truncate(bytes);
    return list;
}

class DragReaderX11 : public ::testing::Test {
protected:
    X11DragSelection selection;
    QObject context;
    std::optional<DragOffer> offer;
    const QStringList& targets = DesktopDragWatcher::readTargets();

    void read(const test::FakeDragOwner& owner) {
        selection.read(owner.window(), owner.time(), targets, &context, [this](DragOffer o) { offer = std::move(o); });
    }
    void TearDown() override { selection.followPointer(false); }
};

TEST_F(DragReaderX11, ASourceThatRefusedIsAskedAgainWhenThePointerMoves) {
    // The source answers the time of a motion this reader never saw, as one
    // whose pointer moved over its own window before the drag was followed.
    const QByteArray list = uriList(300);
    test::FakeDragOwner owner(list);
    owner.accept(owner.time() + 1);
    selection.followPointer(true);
    read(owner);
    // Its own time and "now": both refused for every target.
    ASSERT_TRUE(test::waitUntil([&] { return owner.refusals() >= 2 * int(targets.size()); }, 60s));
    EXPECT_FALSE(offer) << "a drag still under way is read on";
    // The pointer leaves the source's window: it answers "now" from then on.
    owner.accept(0);
    test::DragDriver driver;
    driver.moveTo({700, 500});
    driver.moveTo({720, 510});
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s));
    ASSERT_TRUE(offer->data.contains(QStringLiteral("text/uri-list"))) << "read once the source answered";
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
    EXPECT_TRUE(offer->tooLarge.isEmpty());
}

// The pointer moved through XTest, each move with the server's time of it.
class TimedPointer {
public:
    TimedPointer() : dpy_(XOpenDisplay(nullptr)) {
        int event = 0, error = 0;
        XQueryExtension(dpy_, "XInputExtension", &xi_, &event, &error);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
        XSync(dpy_, False);
    }
    ~TimedPointer() {
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XCloseDisplay(dpy_);
    }
    void button(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    Time moveTo(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        for (;;) {
            XEvent event;
            XNextEvent(dpy_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_ || !XGetEventData(dpy_, cookie)) continue;
            const Time time = cookie->evtype == XI_RawMotion ? static_cast<XIRawEvent*>(cookie->data)->time : 0;
            XFreeEventData(dpy_, cookie);
            if (time) return time;
        }
    }

private:
    Display* dpy_;
    int xi_ = -1;
};

TEST_F(DragReaderX11, ASourceIsAskedTheTimeOfAMotionBeforeTheRead) {
    // The pointer crossed the source's window and went on over the desktop
    // while the button was down, all before the drag's read began: the
    // source answers the time of that crossing, neither its own time, nor
    // "now", nor the pointer's latest motion.
    const QByteArray list = uriList(300);
    TimedPointer pointer;
    pointer.moveTo(300, 300);
    selection.followPointer(false);  // the reader starts listening
    int x = 300;
    const auto step = [&] { return x = 300 + (x - 300 + 7) % 700; };
    // A drag whose press came before the reader listened knows no motion;
    // the next one, with motions it heard, is read.
    ASSERT_TRUE(test::waitUntil([&] {
        pointer.button(false);
        pointer.button(true);
        test::FakeDragOwner owner(list);
        // Crossing its window once the clock has moved on from the time it took.
        Time crossed = 0;
        while ((crossed = pointer.moveTo(step(), 310)) == owner.time()) {
        }
        // On over the desktop, until the server's clock has moved on.
        while (pointer.moveTo(step(), 320) == crossed) {
        }
        // A read the source refuses: the reader has taken in every motion
        // above once its refusals came.
        owner.accept(1);
        offer.reset();
        read(owner);
        if (!test::waitUntil([&] { return offer.has_value(); }, 60s)) return false;
        owner.accept(std::uint32_t(crossed));
        offer.reset();
        read(owner);
        if (!test::waitUntil([&] { return offer.has_value(); }, 60s)) return false;
        return offer->data.contains(QStringLiteral("text/uri-list"));
    }, 60s)) << "the motion's time was never asked";
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
}

TEST_F(DragReaderX11, ARefusalEndsAReadThatFollowsNoPointer) {
    test::FakeDragOwner owner(uriList(300));
    owner.accept(owner.time() + 1);
    read(owner);
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s));
    EXPECT_TRUE(offer->data.empty());
    // Every request got its refusal before the answer came, none was left waiting.
    EXPECT_EQ(owner.refusals(), 2 * int(targets.size()));
}

// Sends `window` the position a drag source sends a drop target: its own
// window first, its time stamp fourth.
void sendPosition(xcb_window_t window, std::uint32_t source, std::uint32_t time) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const char name[] = "XdndPosition";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(sizeof name - 1), name), nullptr);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    m.data.data32[0] = source;
    m.data.data32[2] = (300u << 16) | 300u;
    m.data.data32[3] = time;
    std::free(reply);
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // sent before the connection goes
    xcb_disconnect(c);
}

TEST_F(DragReaderX11, ASourceIsAskedTheTimeItSentToOurWindow) {
    // The source answers only the time of an event of its own that this
    // reader never hears: not its own time, not "now", no motion's. Its
    // position to one of our windows names it.
    const QByteArray list = uriList(300);
    test::FakeDragOwner owner(list);
    const std::uint32_t sourceTime = owner.time() + 777;
    owner.accept(sourceTime);
    QWindow ours;
    ours.create();
    selection.followPointer(true);
    read(owner);
    ASSERT_TRUE(test::waitUntil([&] { return owner.refusals() >= 2 * int(targets.size()); }, 60s));
    sendPosition(xcb_window_t(ours.winId()), owner.window(), sourceTime);
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s)) << "the position's time was never asked";
    ASSERT_TRUE(offer->data.contains(QStringLiteral("text/uri-list")));
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
    EXPECT_EQ(owner.answers(), 1);
}

TEST_F(DragReaderX11, ASentTimeRefusedAsAGuessIsAskedAgain) {
    // The pointer's motion is guessed and refused; then the source sends a
    // position with that very time, which it answers from then on.
    const QByteArray list = uriList(300);
    TimedPointer pointer;
    test::FakeDragOwner owner(list);
    owner.accept(1);
    QWindow ours;
    ours.create();
    selection.followPointer(true);
    read(owner);
    ASSERT_TRUE(test::waitUntil([&] { return owner.refusals() >= 2 * int(targets.size()); }, 60s));
    Time moved = 0;
    for (int x = 400; (moved = pointer.moveTo(x, 400)) == owner.time(); x += 5) {
    }
    // The motion's time and "now" asked again, both refused.
    ASSERT_TRUE(test::waitUntil([&] { return owner.refusals() >= 4 * int(targets.size()); }, 60s));
    owner.accept(std::uint32_t(moved));
    sendPosition(xcb_window_t(ours.winId()), owner.window(), std::uint32_t(moved));
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s)) << "the sent time was not asked again";
    ASSERT_TRUE(offer->data.contains(QStringLiteral("text/uri-list")));
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
}

TEST_F(DragReaderX11, AListInPiecesIsReadWhole) {
    const QByteArray list = uriList(1 << 20);
    test::FakeDragOwner owner(list, 64 << 10);
    owner.accept(owner.time());
    read(owner);
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s));
    ASSERT_TRUE(offer->data.contains(QStringLiteral("text/uri-list")));
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")).size(), list.size());
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
    EXPECT_EQ(owner.pieces(), 17) << "sixteen pieces and the empty one that ends them";
    EXPECT_TRUE(offer->tooLarge.isEmpty());
}

TEST_F(DragReaderX11, PiecesPastTheBoundAreRefused) {
    struct Case {
        const char* what;
        qsizetype bytes;
        std::int64_t announced;
        int maxPieces;  // sent before the reader stopped taking them
    };
    const Case cases[] = {
        {"announced past the bound", 2 << 20, DragSelection::maxBytes + 1, 0},
        {"announced small, sent past the bound", DragSelection::maxBytes + (1 << 20), 1, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offer.reset();
        test::FakeDragOwner owner(uriList(c.bytes), 1 << 20, c.announced);
        owner.accept(owner.time());
        read(owner);
        ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 120s));
        EXPECT_FALSE(offer->data.contains(QStringLiteral("text/uri-list")));
        EXPECT_EQ(offer->tooLarge, QStringList{QStringLiteral("text/uri-list")});
        EXPECT_LE(owner.pieces(), c.maxPieces) << "no piece is asked for past the bound";
    }
}

}  // namespace
}  // namespace pelmar
