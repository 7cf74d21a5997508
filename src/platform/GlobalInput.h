#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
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
    // press: it is told only while a watch asks for it (`ownWindows`).
    Token watchButtons(std::function<void(const PointerButton&)> changed, bool ownWindows = false);
    // Every key press (key codes, not characters: a recorder counts them).
    Token watchKeys(std::function<void(const KeyDown&)> pressed);
    // Every change of the named selection's owner.
    Token watchSelectionOwner(const QString& selection, std::function<void(const SelectionOwner&)> changed);

    static GlobalInput& shared();
    // Tests install a fake; nullptr restores the X11 provider. Not owned.
    static void install(GlobalInput* input);

protected:
    // Told when the first watch of a kind begins and the last one ends, so an
    // implementation reads only what somebody watches.
    virtual void watchButtonsChanged(bool watched, bool ownWindows) {
        (void)watched;
        (void)ownWindows;
    }
    virtual void watchKeysChanged(bool watched) { (void)watched; }
    virtual void watchSelectionChanged(const QString& selection, bool watched) {
        (void)selection;
        (void)watched;
    }

    // Hands an event to the watches of its kind. Main thread.
    void deliver(const PointerButton& event);
    void deliver(const KeyDown& event);
    void deliver(const SelectionOwner& event);

    bool watchesButtons() const;
    bool watchesKeys() const;
    bool watchesSelection(const QString& selection) const;

private:
    struct Watches;
    std::shared_ptr<Watches> watches_;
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
    // Stops the thread for good, whatever is still watched: the application
    // quits. Main thread.
    void end();

private:
    void watchButtonsChanged(bool watched, bool ownWindows) override;
    void watchKeysChanged(bool watched) override;
    void watchSelectionChanged(const QString& selection, bool watched) override;

    struct Reader;
    std::unique_ptr<Reader> reader_;
};

// Events made up by a test, delivered at once.
class FakeGlobalInput final : public GlobalInput {
public:
    void press(int button, quint32 time = 0, bool overOwnWindow = false) {
        deliver(PointerButton{button, true, time, overOwnWindow});
    }
    void release(int button, quint32 time = 0, bool overOwnWindow = false) {
        deliver(PointerButton{button, false, time, overOwnWindow});
    }
    void key(quint32 keycode, quint32 time = 0) { deliver(KeyDown{keycode, time}); }
    void setOwner(const QString& selection, quint32 owner, quint32 time = 0, bool ownedHere = false) {
        deliver(SelectionOwner{selection, owner, time, ownedHere});
    }

    using GlobalInput::watchesButtons;
    using GlobalInput::watchesKeys;
    using GlobalInput::watchesSelection;
};

}  // namespace pelmar
