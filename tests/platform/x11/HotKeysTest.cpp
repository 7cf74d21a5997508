/*
 * Checks the X11 hot key code against a live X server, with a second X connection playing the
 * competing program. Presses are faked through xdotool or XTest, reach the object under test as X
 * events, and come out as its pressed signal, which the fixture stores in a vector. Delivery needs
 * the event loop, so tests wait until enough presses have arrived instead of looking right after
 * sending. Ownership is judged from both sides: what the object says it holds, and whether the
 * second connection can still grab the same keys.
 */
#include "platform/core/Defaults.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"

#include "support/TestSupport.h"

#include <QKeyEvent>
#include <QProcess>
#include <QStringList>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

// Xlib defines KeyPress as a macro; name Qt's event type before it does.
constexpr QEvent::Type qtKeyPress = QEvent::KeyPress;

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace pelmar {
namespace {

// The key is the digit, although Shift+8 types another character: combinations are kept in terms
// of the unshifted key.
const KeyCombo ctrlShift8{Qt::Key_8, Qt::ControlModifier | Qt::ShiftModifier};
const KeyCombo ctrlShift9{Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier};
const KeyCombo superShiftC{Qt::Key_C, Qt::MetaModifier | Qt::ShiftModifier};

// Presses keys the way a user would, through XTest.
void xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    // A fatal assertion leaves only this helper, so the calling test runs on and fails at its own
    // next check.
    ASSERT_TRUE(process.waitForFinished(10000)) << "xdotool did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Another X client, to hold keys and read the lock state.
class KeyHoldingClient {
public:
    // Null when the display cannot be opened; SetUp checks for that before anything else uses the
    // connection.
    KeyHoldingClient() : display_(XOpenDisplay(nullptr)) {}
    ~KeyHoldingClient() {
        // Key grabs belong to the connection that made them, so closing it also gives back what a
        // test grabbed here.
        if (display_)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    // XGrabKey of Ctrl+Shift+<key> on the root; true when the server allowed it.
    bool grab(KeySym sym) {
        xcb_connection_t* c = XGetXCBConnection(display_);
        // Xlib and XCB share this one connection. Xlib's queued requests go out first, so the
        // server sees everything in the order written.
        XFlush(display_);
        // The checked form hands a refusal back as a value. The same refusal through Xlib would
        // reach its default error handler, which ends the process.
        const auto cookie = xcb_grab_key_checked(c, 1, DefaultRootWindow(display_), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                                 XKeysymToKeycode(display_, sym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's verdict; null means the grab was accepted.
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        std::free(error);
        return error == nullptr;
    }

    // The server answers with one bit per indicator. With state 3, asking for 2 gives 2, so true;
    // with state 1 it gives 0, so false.
    bool lockOn(unsigned indicator) {
        unsigned state = 0;
        XkbGetIndicatorState(display_, XkbUseCoreKbd, &state);
        return state & indicator;
    }

private:
    Display* display_;
};

class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(other.display()) << "no X display";
        keys = std::make_unique<X11HotKeys>();
        ASSERT_TRUE(keys->isOpen());
        QObject::connect(keys.get(), &HotKeys::pressed, [this](const KeyCombo& combo) { presses.push_back(combo); });
    }

    // Waits for at least this many, counted from the start of the test, so a surplus press does
    // not end in a time-out. A test that needs an exact number must compare the size itself.
    bool waitForPresses(size_t count) {
        return test::waitUntil([&] { return presses.size() >= count; });
    }

    KeyHoldingClient other;
    std::unique_ptr<X11HotKeys> keys;
    std::vector<KeyCombo> presses;
};

TEST_F(HotKeysTest, AGrabbedCombinationFiresOncePerPress) {
    ASSERT_TRUE(keys->grab(ctrlShift8));
    EXPECT_TRUE(keys->isGrabbed(ctrlShift8));
    xdotool({"key", "ctrl+shift+8"});
    ASSERT_TRUE(waitForPresses(1));
    EXPECT_EQ(presses.front(), ctrlShift8);
    xdotool({"key", "ctrl+shift+8"});
    ASSERT_TRUE(waitForPresses(2));
    // The wait accepts more than two, so a press reported twice shows up here.
    EXPECT_EQ(presses.size(), 2u);
}

TEST_F(HotKeysTest, SuperBindingsFire) {
    ASSERT_TRUE(keys->grab(superShiftC));
    // What xdotool calls super has to arrive as Qt's MetaModifier.
    xdotool({"key", "super+shift+c"});
    ASSERT_TRUE(waitForPresses(1));
    EXPECT_EQ(presses.front(), superShiftC);
}

// The lock keys change the modifier state of every key press; the
// shortcut must fire whatever they are.
struct LockCase {
    const char* key;
    unsigned indicator;
};

class HotKeysLocks : public HotKeysTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(HotKeysLocks, FiresWithTheLockOn) {
    const LockCase& lock = GetParam();
    // The grab is made while the lock is off, so it has to cover the lock state that follows
    // without being renewed.
    ASSERT_TRUE(keys->grab(ctrlShift8));
    // The lock key toggles. Were the lock already on, the press below would turn it off and the
    // test would prove nothing.
    ASSERT_FALSE(other.lockOn(lock.indicator));
    xdotool({"key", lock.key});
    ASSERT_TRUE(test::waitUntil([&] { return other.lockOn(lock.indicator); })) << lock.key << " did not lock";
    xdotool({"key", "ctrl+shift+8"});
    // Kept for later instead of asserted here, because a fatal failure would leave the test with
    // the lock still on.
    const bool fired = waitForPresses(1);
    xdotool({"key", lock.key});  // the X server is shared: leave the lock off
    EXPECT_TRUE(test::waitUntil([&] { return !other.lockOn(lock.indicator); }));
    EXPECT_TRUE(fired) << "no press with " << lock.key << " on";
}

INSTANTIATE_TEST_SUITE_P(Locks, HotKeysLocks,
                         ::testing::Values(LockCase{"Num_Lock", 1u << 1}, LockCase{"Caps_Lock", 1u << 0}),
                         [](const auto& info) { return info.param.indicator == 1u << 1 ? "NumLock" : "CapsLock"; });

TEST_F(HotKeysTest, ACombinationAnotherProgramHoldsIsTaken) {
    // The other client must be first: the server refuses a key and modifier pair that another
    // client already holds.
    ASSERT_TRUE(other.grab(XK_9));
    const auto result = keys->grab(ctrlShift9);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), HotKeyError::taken);
    EXPECT_FALSE(keys->isGrabbed(ctrlShift9));

    // The package reports the name as not enabled rather than failing.
    test::TempHome home;
    Defaults defaults(home / "defaults.json");
    GlobalShortcuts shortcuts(defaults, *keys);
    const GlobalShortcuts::Name screen{"captureScreen", ctrlShift9};
    shortcuts.onKeyDown(screen, [] {});
    EXPECT_FALSE(shortcuts.isEnabled(screen));
    EXPECT_EQ(shortcuts.menuKeyEquivalent(screen), std::nullopt);
}

TEST_F(HotKeysTest, UngrabbingGivesTheCombinationBack) {
    ASSERT_TRUE(keys->grab(ctrlShift8));
    // Shows that the server, and not just our own record, has the combination as held.
    EXPECT_FALSE(other.grab(XK_8)) << "held by us";
    keys->ungrab(ctrlShift8);
    EXPECT_FALSE(keys->isGrabbed(ctrlShift8));
    EXPECT_TRUE(other.grab(XK_8)) << "every lock variant was released";
}

TEST_F(HotKeysTest, HotKeysEndToEndThroughThePackage) {
    test::TempHome home;
    Defaults defaults(home / "defaults.json");
    GlobalShortcuts shortcuts(defaults, *keys);
    const GlobalShortcuts::Name region{"captureRegion", ctrlShift8};
    int fired = 0;
    shortcuts.onKeyDown(region, [&] { ++fired; });
    ASSERT_TRUE(shortcuts.isEnabled(region));
    xdotool({"key", "ctrl+shift+8"});
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }));

    // No value clears the binding, which must also release the key at the server.
    shortcuts.setShortcut(region, std::nullopt);
    EXPECT_TRUE(other.grab(XK_8)) << "a cleared binding holds no key";
}

// Some tools rewrite the keyboard map before every key they type. A grab
// given back and taken again on each change would leave a moment in which
// the shortcut belongs to nobody: a press then goes to the focused window,
// and a program grabbing meanwhile keeps the combination for good.
TEST_F(HotKeysTest, AKeyboardMapRewrittenUnchangedKeepsTheGrabs) {
    ASSERT_TRUE(keys->grab(ctrlShift8));
    ASSERT_TRUE(keys->grab(ctrlShift9));
    Display* display = other.display();
    // Grabs and faked events work on keycodes, so the symbols are looked up once, before the map
    // is touched.
    const KeyCode eight = XKeysymToKeycode(display, XK_8), nine = XKeysymToKeycode(display, XK_9);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L), shift = XKeysymToKeycode(display, XK_Shift_L);
    // A program trying for Ctrl+Shift+8 all the while, on a connection of its own.
    std::atomic<bool> stop{false}, taken{false};
    // The thread opens its own XCB connection and shares only the two atomics and the constant
    // keycode, so Xlib's display stays with the main thread.
    std::thread rival([&] {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        while (!stop && !taken) {
            const auto cookie = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, eight,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            xcb_generic_error_t* error = xcb_request_check(c, cookie);
            // One accepted grab is enough: the flag ends this loop and the rounds below.
            taken = error == nullptr;
            std::free(error);
        }
        xcb_disconnect(c);
    });
    int perKey = 0;
    // Reads the symbols now bound to this one keycode, perKey of them, to be written back exactly
    // as they are.
    KeySym* syms = XGetKeyboardMapping(display, eight, 1, &perKey);
    // Each round presses Ctrl+Shift+9 once and nothing presses Ctrl+Shift+8, so after round 7 the
    // total must be 7.
    for (size_t round = 1; round <= 40 && !taken; ++round) {
        XChangeKeyboardMapping(display, eight, perKey, syms, 1);
        // Ctrl+Shift+9 after the change: once it is heard, so was the change.
        for (const KeyCode key : {control, shift, nine}) XTestFakeKeyEvent(display, key, True, CurrentTime);
        // Released in the reverse order, modifiers last, so no key is left down for the next
        // round.
        for (const KeyCode key : {nine, shift, control}) XTestFakeKeyEvent(display, key, False, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitForPresses(round)) << "round " << round;
    }
    XFree(syms);
    stop = true;
    // Joined before the result is read and before the last grab attempt. By then the rival's
    // connection is closed, so a refusal can only come from our own grab.
    rival.join();
    EXPECT_FALSE(taken) << "another program took the shortcut while the map changed";
    EXPECT_TRUE(keys->isGrabbed(ctrlShift8));
    EXPECT_FALSE(other.grab(XK_8)) << "still held by us";
}

TEST_F(HotKeysTest, BaseKeyIgnoresShift) {
    const KeyCode eight = XKeysymToKeycode(other.display(), XK_8);
    EXPECT_EQ(keys->baseKey(eight), Qt::Key_8);
    // X uses keycode 0 for no key; it must give 0 and not some key.
    EXPECT_EQ(keys->baseKey(0), 0);
}

TEST_F(HotKeysTest, KeyEventsMakeCombinationsOfTheUnshiftedKey) {
    // KeyCombo::fromKeyEvent is static and takes no hot key object, so the one to ask for the
    // unshifted key is installed globally.
    HotKeys::install(keys.get());
    const quint32 eight = XKeysymToKeycode(other.display(), XK_8);
    // The event names the asterisk as its key, while its scan code is that of the 8 key. The
    // combination has to come from the scan code.
    const QKeyEvent shifted(qtKeyPress, Qt::Key_Asterisk, Qt::ControlModifier | Qt::ShiftModifier, eight,
                            XK_asterisk, 0, QStringLiteral("*"));
    EXPECT_EQ(KeyCombo::fromKeyEvent(shifted), ctrlShift8);
    const quint32 shift = XKeysymToKeycode(other.display(), XK_Shift_L);
    const QKeyEvent modifierAlone(qtKeyPress, Qt::Key_Shift, Qt::ShiftModifier, shift, XK_Shift_L, 0);
    // A modifier pressed alone is not a combination yet.
    EXPECT_EQ(KeyCombo::fromKeyEvent(modifierAlone), std::nullopt);
    // The fixture destroys the object after the test, so the global pointer must not outlive it.
    HotKeys::install(nullptr);
}

// Uses no fixture, so it needs no X display.
TEST(HotKeysNoDisplay, ABadDisplayIsReportedNotFatal) {
    X11HotKeys keys(QStringLiteral(":9999"));
    EXPECT_FALSE(keys.isOpen());
    EXPECT_EQ(keys.grab(ctrlShift8).error(), HotKeyError::noDisplay);
}

}  // namespace
}  // namespace pelmar
