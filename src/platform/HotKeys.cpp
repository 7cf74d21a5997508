/*
 * Takes key combinations system-wide through X11, with an in-memory version for tests. A
 * combination is translated to a key code and modifier bits, grabbed on the root window once per
 * lock-key variant and recorded; key events are matched back to that record by code and bits.
 * Events reach readEvents through a socket notifier, but requests that wait for the server can
 * move events into Xlib's queue unnoticed, so grab and ungrab also schedule a read. When the
 * keyboard mapping changes, the translation is redone and the grabs that moved are taken anew.
 */
#include "platform/HotKeys.h"
#include "platform/XThreads.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace pelmar {

QString hotKeyErrorText(HotKeyError error) {
    switch (error) {
    case HotKeyError::noDisplay: return QStringLiteral("No X display is available for global shortcuts.");
    case HotKeyError::unknownKey: return QStringLiteral("This keyboard has no such key.");
    case HotKeyError::taken: return QStringLiteral("Another program already uses this shortcut.");
    }
    // Reached only for a value outside the enumerators; with no default case, a compiler can warn
    // when a new enumerator has no text.
    return {};
}

namespace {

std::atomic<HotKeys*> installedHotKeys{nullptr};

// The keysym of a key the program knows; 0 for none.
KeySym keysymFor(int key) {
    // Qt names letter keys by their capitals, while the unshifted keysym is the small letter: 'B'
    // (66) becomes 'b' (98). This must come before the next test, whose range includes the
    // capitals.
    if (key >= 'A' && key <= 'Z')
        return KeySym(key - 'A' + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return KeySym(key);  // Latin-1 keysyms are the characters themselves
    // Both sets of function keys are consecutive, so the offset carries over: Key_F3 is Key_F1 + 2
    // and gives XK_F1 + 2, which is XK_F3.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + KeySym(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return XK_Escape;
    case Qt::Key_Tab: return XK_Tab;
    case Qt::Key_Backspace: return XK_BackSpace;
    case Qt::Key_Return: return XK_Return;
    case Qt::Key_Enter: return XK_KP_Enter;
    case Qt::Key_Insert: return XK_Insert;
    case Qt::Key_Delete: return XK_Delete;
    case Qt::Key_Pause: return XK_Pause;
    case Qt::Key_Print: return XK_Print;
    case Qt::Key_Home: return XK_Home;
    case Qt::Key_End: return XK_End;
    case Qt::Key_Left: return XK_Left;
    case Qt::Key_Up: return XK_Up;
    case Qt::Key_Right: return XK_Right;
    case Qt::Key_Down: return XK_Down;
    case Qt::Key_PageUp: return XK_Page_Up;
    case Qt::Key_PageDown: return XK_Page_Down;
    case Qt::Key_Menu: return XK_Menu;
    default: return NoSymbol;
    }
}

// The Qt key of an unshifted keysym; 0 for a key the program does not know.
int keyFor(KeySym sym) {
    if (sym >= 'a' && sym <= 'z')
        return int(sym - 'a' + 'A');
    if (sym >= XK_space && sym <= XK_asciitilde)
        return int(sym);
    if (sym >= XK_F1 && sym <= XK_F35)
        return Qt::Key_F1 + int(sym - XK_F1);
    // Searches through keysymFor instead of keeping a second table, so the two directions agree. A
    // named key added there must be added to this list too.
    for (int key : {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Enter,
                    Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Pause, Qt::Key_Print, Qt::Key_Home,
                    Qt::Key_End, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down,
                    Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Menu}) {
        if (keysymFor(key) == sym)
            return key;
    }
    return 0;
}

// The state of a key event also carries pointer button and keyboard group bits; masking with this
// keeps them out of the comparison with Grab::mods.
constexpr unsigned comboMasks = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

}  // namespace

HotKeys& HotKeys::shared() {
    if (HotKeys* hotKeys = installedHotKeys.load())
        return *hotKeys;
    static X11HotKeys* real = new X11HotKeys();  // lives for the process
    return *real;
}

void HotKeys::install(HotKeys* hotKeys) { installedHotKeys.store(hotKeys); }

// ---------------------------------------------------------------------------

struct X11HotKeys::Connection {
    // One combination with the code and bits it had when grabbed. They are kept because the server
    // must be told those same values to let go, even after the keyboard mapping has changed.
    struct Grab {
        KeyCombo combo;
        KeyCode code = 0;
        unsigned mods = 0;  // without the lock modifiers
    };

    // Null when the display could not be opened; the public methods that talk to the server test
    // it first.
    Display* display = nullptr;
    Window root = 0;
    QSocketNotifier* notifier = nullptr;
    // The usual places of the modifiers, used until readModifiers finds others. A scrollLock of 0
    // means that no modifier bit belongs to that key.
    unsigned alt = Mod1Mask, super = Mod4Mask, numLock = Mod2Mask, scrollLock = 0;
    std::vector<Grab> grabs;
    std::set<KeyCode> down;  // grabbed keys pressed and not yet released

    // Every combination of the lock modifiers, so Caps Lock, NumLock and
    // ScrollLock being on does not stop a shortcut.
    std::vector<unsigned> lockVariants() const {
        std::vector<unsigned> locks{LockMask};
        if (numLock)
            locks.push_back(numLock);
        // Scroll Lock may share a bit with NumLock; adding it twice would only produce duplicate
        // variants.
        if (scrollLock && scrollLock != numLock)
            locks.push_back(scrollLock);
        std::vector<unsigned> variants;
        // Each number stands for one subset of the locks. With LockMask (2) and NumLock on Mod2
        // (16), the numbers 0 to 3 give the masks 0, 2, 16 and 18; a separate Scroll Lock bit
        // doubles that to eight.
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            unsigned mask = 0;
            for (size_t i = 0; i < locks.size(); ++i)
                if (subset & (1u << i))
                    mask |= locks[i];
            variants.push_back(mask);
        }
        return variants;
    }

    unsigned ignoredMask() const { return LockMask | numLock | scrollLock; }

    // Where the modifier keys sit on this keyboard.
    void readModifiers() {
        // Starts again from the usual places, so that nothing from a former mapping survives if a
        // key is no longer found.
        alt = Mod1Mask;
        super = Mod4Mask;
        numLock = Mod2Mask;
        scrollLock = 0;
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map)
            return;
        unsigned foundAlt = 0, foundSuper = 0, foundNum = 0, foundScroll = 0;
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The map is one flat array with max_keypermod slots per modifier, unused slots
                // being 0. With 4 slots, Mod4 (index 6) takes entries 24 to 27, and its bit is 1
                // << 6, which equals Mod4Mask.
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                if (!code)
                    continue;
                const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
                const unsigned bit = 1u << mod;
                // The first modifier carrying the key wins, so a key listed under several
                // modifiers yields a single bit.
                if ((sym == XK_Alt_L || sym == XK_Alt_R) && !foundAlt)
                    foundAlt = bit;
                else if ((sym == XK_Super_L || sym == XK_Super_R) && !foundSuper)
                    foundSuper = bit;
                else if (sym == XK_Num_Lock && !foundNum)
                    foundNum = bit;
                else if (sym == XK_Scroll_Lock && !foundScroll)
                    foundScroll = bit;
            }
        }
        XFreeModifiermap(map);
        if (foundAlt)
            alt = foundAlt;
        if (foundSuper)
            super = foundSuper;
        if (foundNum)
            numLock = foundNum;
        scrollLock = foundScroll;
    }

    // Translates with the bits found by readModifiers, so a result is only valid for the current
    // mapping. Ctrl+Shift gives 4 | 1 = 5; Qt's Meta is the Super key here.
    unsigned maskFor(Qt::KeyboardModifiers modifiers) const {
        unsigned mask = 0;
        if (modifiers & Qt::ShiftModifier)
            mask |= ShiftMask;
        if (modifiers & Qt::ControlModifier)
            mask |= ControlMask;
        if (modifiers & Qt::AltModifier)
            mask |= alt;
        if (modifiers & Qt::MetaModifier)
            mask |= super;
        return mask;
    }

    // Grabs every lock variant; all or nothing.
    std::expected<Grab, HotKeyError> grabKeys(const KeyCombo& combo) {
        const KeySym sym = keysymFor(combo.key);
        // XKeysymToKeycode returns 0 when no key on this keyboard produces the keysym, so both
        // failures end in the same test.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!code)
            return std::unexpected(HotKeyError::unknownKey);
        Grab grab{combo, code, maskFor(combo.modifiers)};
        xcb_connection_t* c = XGetXCBConnection(display);
        XFlush(display);
        std::vector<xcb_void_cookie_t> cookies;
        // Checked requests return their errors here; otherwise a refusal would go to Xlib's error
        // handler, which by default ends the program. All are sent before the first check, so the
        // variants do not wait on the server one by one.
        for (unsigned lock : lockVariants())
            cookies.push_back(xcb_grab_key_checked(c, 1, xcb_window_t(root), uint16_t(grab.mods | lock), code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        // Goes on after a refusal so that the error of each request is collected and freed.
        for (xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
                refused = true;  // BadAccess: another client holds it
                std::free(error);
            }
        }
        // Another client may hold just one variant, say the one with NumLock on. The variants that
        // were granted must go back, or the shortcut would work only in some lock states.
        if (refused) {
            ungrabKeys(grab);  // only our own grabs are removed
            return std::unexpected(HotKeyError::taken);
        }
        return grab;
    }

    void ungrabKeys(const Grab& grab) { ungrabKeys(grab, lockVariants()); }
    // The locks must be the variants the grab was made with; after a mapping change those differ
    // from what lockVariants returns now.
    void ungrabKeys(const Grab& grab, const std::vector<unsigned>& locks) {
        xcb_connection_t* c = XGetXCBConnection(display);
        XFlush(display);
        for (unsigned lock : locks) xcb_ungrab_key(c, grab.code, xcb_window_t(root), uint16_t(grab.mods | lock));
        // A round trip: once this returns the server has let go, so another
        // program (or a test) may take the combination at once.
        XSync(display, False);
    }
};

X11HotKeys::X11HotKeys(const QString& displayName, QObject* parent) : HotKeys(parent), x_(new Connection) {
    const QByteArray name = displayName.toLocal8Bit();
    x_->display = XThreads::open(displayName.isEmpty() ? nullptr : name.constData());
    // The object stays usable without a display: grab reports noDisplay, and ungrab and readEvents
    // do nothing.
    if (!x_->display)
        return;
    x_->root = DefaultRootWindow(x_->display);
    Bool supported = False;
    // Held keys then repeat as presses only, so a repeat is told from a new press.
    XkbSetDetectableAutoRepeat(x_->display, True, &supported);
    // Must come before the first grab, which takes its modifier and lock bits from here.
    x_->readModifiers();
    x_->notifier = new QSocketNotifier(ConnectionNumber(x_->display), QSocketNotifier::Read, this);
    connect(x_->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11HotKeys::~X11HotKeys() {
    if (!x_->display)
        return;
    for (const auto& grab : x_->grabs)
        x_->ungrabKeys(grab);
    // Goes before the display is closed, since it watches the connection's socket.
    delete x_->notifier;
    XThreads::close(x_->display);
}

bool X11HotKeys::isOpen() const { return x_->display != nullptr; }

std::expected<void, HotKeyError> X11HotKeys::grab(const KeyCombo& combo) {
    if (!x_->display)
        return std::unexpected(HotKeyError::noDisplay);
    // Keeps a combination to one record, so a single ungrab gives it back.
    if (isGrabbed(combo))
        return {};
    auto grab = x_->grabKeys(combo);
    // Checking the grabs read from the connection; events may wait in the queue.
    QTimer::singleShot(0, this, [this] { readEvents(); });
    if (!grab)
        return std::unexpected(grab.error());
    x_->grabs.push_back(*grab);
    return {};
}

void X11HotKeys::ungrab(const KeyCombo& combo) {
    auto it = std::find_if(x_->grabs.begin(), x_->grabs.end(), [&](const auto& g) { return g.combo == combo; });
    if (it == x_->grabs.end())
        return;
    x_->ungrabKeys(*it);
    // A code left in down would make the first press after a new grab look like auto-repeat and be
    // swallowed.
    x_->down.erase(it->code);
    x_->grabs.erase(it);
    QTimer::singleShot(0, this, [this] { readEvents(); });
}

bool X11HotKeys::isGrabbed(const KeyCombo& combo) const {
    return std::any_of(x_->grabs.begin(), x_->grabs.end(), [&](const auto& g) { return g.combo == combo; });
}

int X11HotKeys::baseKey(quint32 nativeScanCode) const {
    // X key codes run from 8 to 255. Testing before the cast to the one-byte KeyCode also matters
    // because 264 would otherwise wrap round to 8.
    if (!x_->display || nativeScanCode < 8 || nativeScanCode > 255)
        return 0;
    return keyFor(XkbKeycodeToKeysym(x_->display, KeyCode(nativeScanCode), 0, 0));
}

void X11HotKeys::readEvents() {
    Display* display = x_->display;
    if (!display)
        return;
    // Drains the queue completely: the notifier reports data on the socket, not events Xlib has
    // already read.
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case KeyPress: {
            // With NumLock on Mod2, Ctrl+Shift+8 arrives with the state 1 + 4 + 16 = 21; dropping
            // the lock bit leaves 5, the value stored in Grab::mods.
            const unsigned mods = event.xkey.state & comboMasks & ~x_->ignoredMask();
            const KeyCode code = KeyCode(event.xkey.keycode);
            auto it = std::find_if(x_->grabs.begin(), x_->grabs.end(),
                                   [&](const auto& g) { return g.code == code && g.mods == mods; });
            if (it == x_->grabs.end())
                break;
            if (!x_->down.insert(code).second)
                break;  // auto-repeat of a held shortcut
            // Copied because a receiver may call ungrab, which erases from grabs and would leave
            // the iterator dangling.
            const KeyCombo combo = it->combo;
            emit pressed(combo);
            break;
        }
        case KeyRelease: {
            // Without detectable auto-repeat a repeat is a release followed
            // at once by a press of the same key at the same time.
            if (XEventsQueued(display, QueuedAfterReading)) {
                XEvent next;
                // Does not block, as the test above found an event in the queue.
                XPeekEvent(display, &next);
                if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                    next.xkey.time == event.xkey.time) {
                    // Takes the repeated press out of the queue and leaves the code in down, so
                    // the key still counts as held.
                    XNextEvent(display, &next);
                    break;
                }
            }
            // Goes by the code alone, since the modifiers may be let go before the key.
            x_->down.erase(KeyCode(event.xkey.keycode));
            break;
        }
        case MappingNotify: {
            // The keyboard changed: key codes and modifier bits may have moved.
            XRefreshKeyboardMapping(&event.xmapping);
            // A new order of the pointer buttons moves neither key codes nor modifier bits.
            if (event.xmapping.request == MappingPointer) break;
            // Only a grab whose key or modifiers moved is given back and taken
            // anew: a press the server handles in between goes to the focused
            // window instead, and some tools rewrite the whole map before
            // every key they type.
            const std::vector<unsigned> locksBefore = x_->lockVariants();
            x_->readModifiers();
            // Needed besides the code and modifier test: if NumLock moves from Mod2 to Mod3, both
            // may compare equal while the variants held at the server are the wrong ones.
            const bool locksMoved = x_->lockVariants() != locksBefore;
            auto grabs = std::move(x_->grabs);
            x_->grabs.clear();
            for (const auto& old : grabs) {
                const KeySym sym = keysymFor(old.combo.key);
                const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
                if (!locksMoved && code == old.code && x_->maskFor(old.combo.modifiers) == old.mods) {
                    x_->grabs.push_back(old);
                    continue;
                }
                // The server knows this grab by its former code, bits and lock variants, so it is
                // named by those.
                x_->ungrabKeys(old, locksBefore);
                x_->down.erase(old.code);
                // A combination that cannot be taken again drops out of grabs, and isGrabbed then
                // reports false for it.
                if (auto grab = x_->grabKeys(old.combo))
                    x_->grabs.push_back(*grab);
            }
            break;
        }
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------

std::expected<void, HotKeyError> FakeHotKeys::grab(const KeyCombo& combo) {
    // Tested before the held list, so a combination added to refused later is reported as taken
    // even if it is already grabbed.
    if (std::find(refused.begin(), refused.end(), combo) != refused.end())
        return std::unexpected(HotKeyError::taken);
    if (!isGrabbed(combo))
        grabbed.push_back(combo);
    return {};
}

void FakeHotKeys::ungrab(const KeyCombo& combo) { std::erase(grabbed, combo); }

bool FakeHotKeys::isGrabbed(const KeyCombo& combo) const {
    return std::find(grabbed.begin(), grabbed.end(), combo) != grabbed.end();
}

bool FakeHotKeys::press(const KeyCombo& combo) {
    if (!isGrabbed(combo))
        return false;
    // Emits on each call, with no auto-repeat filter. Receivers connected directly have run by the
    // time this returns, so a test can check their effect at once.
    emit pressed(combo);
    return true;
}

}  // namespace pelmar
