#pragma once

#include "platform/KeyCombo.h"

#include <QObject>
#include <QString>
#include <expected>
#include <memory>
#include <vector>

namespace pelmar {

enum class HotKeyError {
    noDisplay,      // no X display could be opened
    unknownKey,     // the key has no key code on this keyboard
    taken,          // another program holds the combination (BadAccess)
};
QString hotKeyErrorText(HotKeyError error);

// System-wide key combinations: the program is told when one is pressed while
// any application is in front. Presses arrive on the main thread as
// `pressed`, once per press (auto-repeat does not fire again).
class HotKeys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HotKeys() override = default;

    // Takes the combination for this program. Grabbing a combination this
    // program already holds succeeds and changes nothing.
    virtual std::expected<void, HotKeyError> grab(const KeyCombo& combo) = 0;
    // Gives the combination back; nothing when it is not held.
    virtual void ungrab(const KeyCombo& combo) = 0;
    virtual bool isGrabbed(const KeyCombo& combo) const = 0;

    // The unshifted key of a hardware key code (an X key code), or 0 when the
    // platform cannot tell: turns shift-8 into "8" rather than "*".
    virtual int baseKey(quint32 nativeScanCode) const { (void)nativeScanCode; return 0; }

    // The X11 hot keys, made on first use; tests may install a fake instead
    // (nullptr restores the real one). The installed object is not owned.
    static HotKeys& shared();
    static void install(HotKeys* hotKeys);

signals:
    void pressed(const pelmar::KeyCombo& combo);
};

// XGrabKey on the root window of a connection of its own, once per
// combination of the Lock, NumLock and ScrollLock modifiers so that the lock
// keys do not matter. The connection is read through a socket notifier on
// the thread that made the object.
class X11HotKeys final : public HotKeys {
    Q_OBJECT
public:
    // Opens `displayName` (the DISPLAY of the environment when empty).
    explicit X11HotKeys(const QString& displayName = {}, QObject* parent = nullptr);
    ~X11HotKeys() override;

    bool isOpen() const;
    std::expected<void, HotKeyError> grab(const KeyCombo& combo) override;
    void ungrab(const KeyCombo& combo) override;
    bool isGrabbed(const KeyCombo& combo) const override;
    int baseKey(quint32 nativeScanCode) const override;

private:
    void readEvents();

    struct Connection;
    std::unique_ptr<Connection> x_;
};

// Records grabs and lets a test press combinations; `refused` are reported
// as taken by another program.
class FakeHotKeys final : public HotKeys {
    Q_OBJECT
public:
    using HotKeys::HotKeys;
    std::expected<void, HotKeyError> grab(const KeyCombo& combo) override;
    void ungrab(const KeyCombo& combo) override;
    bool isGrabbed(const KeyCombo& combo) const override;
    // Emits `pressed` when the combination is grabbed; reports whether it was.
    bool press(const KeyCombo& combo);

    std::vector<KeyCombo> grabbed;
    std::vector<KeyCombo> refused;
};

}  // namespace pelmar
