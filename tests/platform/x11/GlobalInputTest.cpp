// Buttons, keys and selection owners of the whole desktop on the test X
// server, driven through XTest and a second X client.
#include "platform/GlobalInput.h"
#include "platform/PointerPresses.h"

#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

// Another program on the same server: its pointer, keys and selections.
class InputSendingClient {
public:
    // Opens a connection of its own, so the server sees a client apart from the one Qt uses. The
    // window is never mapped; it serves to own selections and to receive property events.
    InputSendingClient() : dpy_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 10, 10, 0, 0, 0);
        // XSync waits until the server has processed the requests, here and in the methods below.
        // That says nothing about the reader under test, which gets its events on its own
        // connection, so the tests still have to wait for them.
        XSync(dpy_, False);
    }
    ~InputSendingClient() {
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
    }
    void moveTo(int x, int y) {
        // A screen of -1 means the one the pointer is on. The last argument of the XTest calls is
        // a delay in milliseconds, and CurrentTime is 0, so the event happens at once.
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XSync(dpy_, False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(dpy_, number, down, CurrentTime);
        XSync(dpy_, False);
    }
    unsigned key(KeySym sym) {
        // Key codes depend on the server's keyboard mapping, so the code is looked up and returned
        // for the test to compare with.
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XSync(dpy_, False);
        return code;
    }
    void own(const char* selection, Time time) {
        // The server ignores a request whose time is later than its own clock or earlier than the
        // selection's last change, so callers take the time from now().
        XSetSelectionOwner(dpy_, XInternAtom(dpy_, selection, False), window_, time);
        XSync(dpy_, False);
    }
    bool grabPointer() {
        // With owner_events False the core protocol reports pointer events to this client alone
        // while the grab lasts, which is what the reader has to cope with.
        const int result = XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                        GrabModeAsync, 0, 0, CurrentTime);
        XSync(dpy_, False);
        return result == GrabSuccess;
    }
    void ungrabPointer() {
        XUngrabPointer(dpy_, CurrentTime);
        XSync(dpy_, False);
    }
    // The server's current time, read from a property change.
    Time now() {
        // The event mask has to be selected before the property changes, or no event would come
        // and XWindowEvent would block for good.
        XSelectInput(dpy_, window_, PropertyChangeMask);
        const Atom atom = XInternAtom(dpy_, "PELMAR_TEST_TIME", False);
        // Writing zero bytes still counts as a change and sends a PropertyNotify, which carries
        // the server's time.
        XChangeProperty(dpy_, window_, atom, atom, 8, PropModeReplace, nullptr, 0);
        XEvent e;
        XWindowEvent(dpy_, window_, PropertyChangeMask, &e);
        return e.xproperty.time;
    }
    quint32 window() const { return quint32(window_); }

private:
    Display* dpy_;
    Window window_ = 0;
};

class GlobalInputX11 : public ::testing::Test {
protected:
    X11GlobalInput input;
    InputSendingClient other;
    std::vector<PointerButton> buttons;

    // The caller has to keep the token, since dropping it ends the watch. Waiting for the reader
    // matters because clicks made before it runs are not reported later.
    GlobalInput::Token watchButtons() {
        auto token = input.watchButtons([this](const PointerButton& b) { buttons.push_back(b); });
        waitReading();
        return token;
    }
    // ASSERT_TRUE can be used only in a function returning void, so this wait is kept apart from
    // watchButtons(), which returns a token.
    void waitReading() { ASSERT_TRUE(test::waitUntil([&] { return input.isReading(); })); }
    // Lets the reader catch up: a marker click on a button nobody uses.
    void settle() {
        // Events arrive in the order the server made them, so once the marker is here, whatever
        // was sent before it has been delivered. Both marker events are popped again, which leaves
        // buttons with the test's own clicks. This needs a running watch from watchButtons().
        const size_t before = buttons.size();
        other.button(9, true);
        ASSERT_TRUE(test::waitUntil([&] { return buttons.size() > before && buttons.back().button == 9; }));
        buttons.pop_back();
        other.button(9, false);
        ASSERT_TRUE(test::waitUntil([&] { return buttons.size() > before && buttons.back().button == 9; }));
        buttons.pop_back();
    }
};

TEST_F(GlobalInputX11, EveryButtonPressAndReleaseInOrder) {
    auto token = watchButtons();
    other.moveTo(1500, 900);
    other.button(1, true);
    other.button(1, false);
    other.button(3, true);
    other.button(3, false);
    other.button(4, true);  // a wheel notch
    other.button(4, false);
    other.button(8, true);
    // Three clicks give six events, and the press of button 8, still held, is the seventh.
    ASSERT_TRUE(test::waitUntil([&] { return buttons.size() == 7; }));
    const std::vector<std::pair<int, bool>> want{{1, true}, {1, false}, {3, true}, {3, false},
                                                 {4, true}, {4, false}, {8, true}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(buttons[i].button, want[i].first) << i;
        EXPECT_EQ(buttons[i].pressed, want[i].second) << i;
        EXPECT_FALSE(buttons[i].overOwnWindow) << i;
        if (i > 0) {
            // Server time counts milliseconds, so two neighbouring events may carry the same
            // value.
            EXPECT_GE(buttons[i].time, buttons[i - 1].time) << "server times never go back";
        }
    }
    EXPECT_NE(buttons.front().time, 0u);
    EXPECT_EQ(buttons.front().position, QPoint(1500, 900));
    // Button state lives in the server and would stay pressed after this test.
    other.button(8, false);
}

TEST_F(GlobalInputX11, PressesReachUsWhileAnotherClientGrabsThePointer) {
    auto token = watchButtons();
    ASSERT_TRUE(other.grabPointer());
    other.button(1, true);
    other.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return buttons.size() == 2; }));
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_FALSE(buttons[1].pressed);
    other.ungrabPointer();
}

TEST_F(GlobalInputX11, KeyPressesCarryTheKeyCode) {
    std::vector<KeyDown> keys;
    auto token = input.watchKeys([&](const KeyDown& k) { keys.push_back(k); });
    waitReading();
    const unsigned a = other.key(XK_a);
    const unsigned b = other.key(XK_b);
    // Four key events were sent, but the two releases must not show up.
    ASSERT_TRUE(test::waitUntil([&] { return keys.size() == 2; }));
    EXPECT_EQ(keys[0].keycode, a) << "presses only, releases not reported";
    EXPECT_EQ(keys[1].keycode, b);
    EXPECT_NE(keys[0].time, 0u);
}

TEST_F(GlobalInputX11, SelectionOwnersWithTheirTimeAndWhetherTheyAreOurs) {
    std::vector<SelectionOwner> owners;
    auto token = input.watchSelectionOwner("XdndSelection", [&](const SelectionOwner& o) { owners.push_back(o); });
    waitReading();
    std::vector<SelectionOwner> clipboard;
    // This second watch runs beside the first to show that changes of XdndSelection do not reach
    // it.
    auto clipToken = input.watchSelectionOwner("CLIPBOARD", [&](const SelectionOwner& o) { clipboard.push_back(o); });

    // An event of an owner gone before the watch began may still come first;
    // each check looks for the owner it is about.
    const auto ownedBy = [&](quint32 window) -> const SelectionOwner* {
        for (const SelectionOwner& o : owners)
            if (o.owner == window) return &o;
        return nullptr;
    };
    // A real server time is used because the server would replace CurrentTime with its own clock,
    // leaving nothing known to compare the reported time with.
    const Time when = other.now();
    other.own("XdndSelection", when);
    ASSERT_TRUE(test::waitUntil([&] { return ownedBy(other.window()) != nullptr; }));
    // Copied, because the pointer leads into owners and a later push_back may move its elements.
    const SelectionOwner theirs = *ownedBy(other.window());
    EXPECT_EQ(theirs.selection, "XdndSelection");
    EXPECT_EQ(theirs.time, quint32(when)) << "the time the owner took it with";
    EXPECT_FALSE(theirs.ownedHere);

    // A window of this program's own connection takes it.
    QWidget widget;
    widget.resize(20, 20);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const QByteArray name("XdndSelection");
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    ASSERT_NE(atom, nullptr);
    // winId() creates the native window if there is none yet, so the widget can own a selection
    // without being shown.
    const xcb_window_t mine = xcb_window_t(widget.winId());
    xcb_set_selection_owner(c, mine, atom->atom, XCB_CURRENT_TIME);
    // The caller owns an xcb reply and releases it with free().
    std::free(atom);
    // xcb keeps requests in a buffer; without the flush the server might not hear of the new owner
    // while the test waits.
    xcb_flush(c);
    ASSERT_TRUE(test::waitUntil([&] { return ownedBy(quint32(mine)) != nullptr; }));
    EXPECT_TRUE(ownedBy(quint32(mine))->ownedHere);
    EXPECT_EQ(owners.back().owner, quint32(mine)) << "in the order they took it";
    EXPECT_TRUE(clipboard.empty()) << "each watch sees its own selection only";
}

TEST_F(GlobalInputX11, PressesOverOurWindowsAreMarkedAndLeftOutOfOutsidePresses) {
    QWidget widget;
    // Without a frame or a window manager the widget stays exactly where it is put, so it covers
    // (200, 200) and not (1000, 700).
    widget.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    widget.setGeometry(100, 100, 200, 200);
    widget.show();
    ASSERT_TRUE(test::waitUntil([&] { return widget.isVisible() && widget.windowHandle()->isExposed(); }));

    // GlobalInputPresses is not handed an input, so this one is installed before its watch begins.
    GlobalInput::install(&input);
    int outside = 0;
    // The GlobalInputPresses object is a temporary that ends with this statement; what it returns
    // has to keep the watch going.
    auto presses = GlobalInputPresses().watch([&] { ++outside; });
    auto token = watchButtons();

    // Where the pointer is when the reader handles a press tells whose it
    // was: it stays until the press has been seen, as a hand would.
    other.moveTo(200, 200);
    other.button(1, true);
    other.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return buttons.size() == 2; }));
    other.moveTo(1000, 700);
    other.button(1, true);
    other.button(1, false);
    other.button(3, true);  // not the left button: no outside press
    other.button(3, false);
    ASSERT_TRUE(test::waitUntil([&] { return buttons.size() == 6; }));
    // Index 0 is the left press over the widget and index 2 the left press beside it; the odd
    // indices are releases.
    EXPECT_TRUE(buttons[0].overOwnWindow);
    EXPECT_FALSE(buttons[2].overOwnWindow);
    // Of the three presses, the first was over the widget and the third was button 3, which leaves
    // one.
    EXPECT_EQ(outside, 1);
    GlobalInput::install(nullptr);
}

TEST_F(GlobalInputX11, AWatchEndsWithItsTokenAndTheReaderWithTheLastWatch) {
    int seen = 0;
    // Declared ahead of the call so that the callback can name the token the call returns.
    GlobalInput::Token self;
    self = input.watchButtons([&](const PointerButton&) {
        ++seen;
        self.reset();  // a callback may end its own watch
    });
    auto token = watchButtons();
    other.button(1, true);
    other.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return buttons.size() == 2; }));
    // The other watch got both the press and the release, while this one ended itself during the
    // press.
    EXPECT_EQ(seen, 1);

    token.reset();
    // Checked without waiting: the reader has to be stopped by the time reset() returns.
    EXPECT_FALSE(input.isReading()) << "nothing watched: the thread and its connection are gone";
    other.button(1, true);
    other.button(1, false);
    token = watchButtons();
    // That nothing arrives can be shown only once something later has: a delayed click would come
    // in before the marker, so the count still being 2 proves there was none.
    settle();
    EXPECT_EQ(buttons.size(), 2u) << "clicks made while nothing watched are not reported later";
}

TEST_F(GlobalInputX11, TheApplicationsEndStopsTheReaderForGoodWhateverIsWatched) {
    auto token = watchButtons();
    // The token is still held here, so it is end() and not the loss of the last watch that stops
    // the reader.
    input.end();
    EXPECT_FALSE(input.isReading()) << "the thread and its connection are gone";
    // Watches that begin or end afterwards, as the program's parts go, start nothing.
    auto keys = input.watchKeys([](const KeyDown&) {});
    auto owners = input.watchSelectionOwner(QStringLiteral("CLIPBOARD"), [](const SelectionOwner&) {});
    token.reset();
    // After a mere loss of the last watch, a new one starts the reader again; after end() it must
    // not.
    auto again = input.watchButtons([](const PointerButton&) {});
    EXPECT_FALSE(input.isReading());
}

}  // namespace
}  // namespace pelmar

#undef None
#undef Bool
#undef Status
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
