#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace pelmar {

// One pointer button going down or up anywhere on the desktop, whichever
// client's window (or none) gets it, also while another client grabs the
// pointer.
struct PointerButton {
    int button = 0;         // X button number: 1 left, 2 middle, 3 right, 4–7 wheel, 8 back, 9 forward
    bool pressed = false;   // down; false for up
    quint32 time = 0;       // X server time, milliseconds
    bool overOwnWindow = false;  // a press over one of this program's windows (asked for; never for releases)
    QPoint position{};           // where the pointer was, X root pixels (as read when the event arrived)
    // The latest ask for ownWindows the reader had taken in when it read the
    // event (0: none). A watch that asked later never sees the press: its
    // overOwnWindow was not told for that watch.
    quint64 ownWindowsAsk = 0;

    bool operator==(const PointerButton&) const = default;
};

// One key going down anywhere on the desktop (auto-repeat included, as the
// server reports it).
struct KeyDown {
    quint32 keycode = 0;  // X key code
    quint32 time = 0;     // X server time, milliseconds

    bool operator==(const KeyDown&) const = default;
};

// A new owner of a named X selection (or none, when its owner let it go).
struct SelectionOwner {
    QString selection;      // e.g. "XdndSelection", "CLIPBOARD"
    quint32 owner = 0;      // the owner's window; 0 when the selection has no owner
    quint32 time = 0;       // the time stamp the owner took it with; requests for its data name it
    bool ownedHere = false; // the owner is a window of this program's own X connection
    quint32 buttons = 0;    // pointer buttons held as the change was seen: bit 0 for button 1, bit 1 for 2, …

    bool operator==(const SelectionOwner&) const = default;
};

// What happens on the desktop outside this program's event stream: pointer
// buttons, key presses and selection owners, seen on an X connection and
// thread of their own. Nothing is read until something watches it, and
// nothing is polled: the thread sleeps until the server sends an event.
//
// Each watch calls its callback on the main thread, in the server's order
// across all kinds, for as long as the returned token lives. A callback may
// end any watch, its own included. Main thread only.
class GlobalInput {
public:
    using Token = std::unique_ptr<QObject>;

    GlobalInput();
    virtual ~GlobalInput();
    GlobalInput(const GlobalInput&) = delete;
    GlobalInput& operator=(const GlobalInput&) = delete;

    // Every button, every press and release. Whether a press was over one
    // of this program's windows costs the server a few round trips per
    // press: it is told only while a watch asks for it (`ownWindows`). Such a
    // watch gets the presses read from its ask on, none read before: a press
    // on our own window that opened the watching panel may still be on its
    // way to the main thread, told as not over our windows.
    Token watchButtons(std::function<void(const PointerButton&)> changed, bool ownWindows = false);
    // Every key press (key codes, not characters: a recorder counts them).
    Token watchKeys(std::function<void(const KeyDown&)> pressed);
    // Every change of the named selection's owner.
    Token watchSelectionOwner(const QString& selection, std::function<void(const SelectionOwner&)> changed);
    // Calls `released` once when pointer button `button` (1–3) is up: at its
    // next release, or at once if it is up by the time the server reads the
    // buttons for this watch (a press may end before a watch of it begins).
    // Cheaper than watching every button all the time: nothing is read
    // about the pointer before a watch needs it.
    Token watchRelease(int button, std::function<void()> released);
    // Counts the pointer's motions while the token lives, on the reader's
    // thread: nothing is delivered and nobody wakes. A sampler asks the
    // server where the pointer is only after motionCount() moved.
    Token watchMotion();
    // Any thread. Meaningful only while countsMotion().
    quint64 motionCount() const { return motions_.load(std::memory_order_relaxed); }
    // Calls `moved` once, on the main thread, soon after the next motion
    // counted for a watchMotion (never while nothing counts), unless the
    // token ends first: a sampler that slowed down while the pointer stood
    // still picks up again at once.
    Token watchNextMotion(std::function<void()> moved);
    // Whether motions are counted now (false: nothing tells, ask every time).
    virtual bool countsMotion() const { return true; }

    static GlobalInput& shared();
    // Tests install a fake; nullptr restores the X11 provider. Not owned.
    static void install(GlobalInput* input);

protected:
    // Told when the first watch of a kind begins and the last one ends, so an
    // implementation reads only what somebody watches. Each button watch that
    // asks for ownWindows makes a new `ownWindowsAsk`; the presses read once
    // it is taken in carry it (PointerButton::ownWindowsAsk).
    virtual void watchButtonsChanged(bool watched, bool ownWindows, quint64 ownWindowsAsk) {
        (void)watched;
        (void)ownWindows;
        (void)ownWindowsAsk;
    }
    virtual void watchKeysChanged(bool watched) { (void)watched; }
    virtual void watchMotionChanged(bool watched) { (void)watched; }
    // A release watch began: the buttons held, as soon as the server reads
    // buttons for it, go to deliverButtonsHeld with this `ask`.
    virtual void askButtonsHeld(quint64 ask) { (void)ask; }
    virtual void watchSelectionChanged(const QString& selection, bool watched) {
        (void)selection;
        (void)watched;
    }

    // Hands an event to the watches of its kind. Main thread.
    void deliver(const PointerButton& event);
    void deliver(const KeyDown& event);
    void deliver(const SelectionOwner& event);
    // One motion of the pointer. Any thread.
    void countMotion() {
        motions_.fetch_add(1, std::memory_order_relaxed);
        if (motionWake_.load(std::memory_order_relaxed)) wakeAtMotion();
    }
    // The buttons held (bit 0 for button 1) as of `ask` and every earlier one.
    void deliverButtonsHeld(quint32 buttons, quint64 ask);

    bool watchesButtons() const;
    bool watchesKeys() const;
    bool watchesSelection(const QString& selection) const;

private:
    struct Watches;
    void wakeAtMotion();

    std::shared_ptr<Watches> watches_;
    std::atomic<quint64> motions_{0};
    std::atomic<bool> motionWake_{false};  // a watchNextMotion waits
};

// XInput 2.2 raw button and key events on the root window of every master
// device and XFixes selection-owner notifications, on a connection and a
// thread of their own. The thread runs while anything is watched.
class X11GlobalInput final : public GlobalInput {
public:
    X11GlobalInput();
    ~X11GlobalInput() override;

    // Whether the reader runs with what was watched when it started in
    // place at the server (it needs XInput 2 and XFixes); false before the
    // first watch, after the last one, and off X11.
    bool isReading() const;
    bool countsMotion() const override;
    // Stops the thread for good, whatever is still watched: the application
    // quits. Main thread.
    void end();

private:
    void watchButtonsChanged(bool watched, bool ownWindows, quint64 ownWindowsAsk) override;
    void watchKeysChanged(bool watched) override;
    void askButtonsHeld(quint64 ask) override;
    void watchMotionChanged(bool watched) override;
    void watchSelectionChanged(const QString& selection, bool watched) override;

    struct Reader;
    std::unique_ptr<Reader> reader_;
};

// Events made up by a test, delivered at once. It keeps which buttons its
// presses hold, for the owner changes and the answers to release watches.
// Its presses are read with the latest ask for ownWindows taken in, unless
// the test holds the reader back (lag).
class FakeGlobalInput final : public GlobalInput {
public:
    void press(int button, quint32 time = 0, bool overOwnWindow = false) {
        held_ |= bit(button);
        deliver(PointerButton{button, true, time, overOwnWindow, {}, ownAskTaken_});
    }
    // While lagging, new asks for ownWindows are not taken in: presses are
    // read as a reader still behind the main thread reads them.
    void lag(bool behind) {
        lagging_ = behind;
        if (!behind) ownAskTaken_ = ownAsk_;
    }
    void release(int button, quint32 time = 0, bool overOwnWindow = false) {
        held_ &= ~bit(button);
        deliver(PointerButton{button, false, time, overOwnWindow});
    }
    // The button comes up unseen: no event, only the buttons held tell.
    void lift(int button) { held_ &= ~bit(button); }
    void move() { countMotion(); }
    void key(quint32 keycode, quint32 time = 0) { deliver(KeyDown{keycode, time}); }
    void setOwner(const QString& selection, quint32 owner, quint32 time = 0, bool ownedHere = false) {
        deliver(SelectionOwner{selection, owner, time, ownedHere, held_});
    }
    // Answers the release watches asked up to `ask` (0: all so far) with the
    // buttons held now, as the server would once it read them.
    void answerButtonsHeld(quint64 ask = 0) { deliverButtonsHeld(held_, ask ? ask : asked_); }
    quint64 buttonAsks() const { return asked_; }

    using GlobalInput::watchesButtons;
    using GlobalInput::watchesKeys;
    using GlobalInput::watchesSelection;

private:
    void askButtonsHeld(quint64 ask) override { asked_ = ask; }
    void watchButtonsChanged(bool, bool, quint64 ownWindowsAsk) override {
        ownAsk_ = ownWindowsAsk;
        if (!lagging_) ownAskTaken_ = ownAsk_;
    }
    static quint32 bit(int button) { return button >= 1 && button <= 32 ? 1u << (button - 1) : 0; }

    quint32 held_ = 0;
    quint64 asked_ = 0;
    quint64 ownAsk_ = 0;
    quint64 ownAskTaken_ = 0;
    bool lagging_ = false;
};

}  // namespace pelmar
