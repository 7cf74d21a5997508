#pragma once

#include "platform/KeyCombo.h"

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace pelmar {

class Defaults;
class HotKeys;

// Named global shortcuts. Each name's binding lives in the user defaults
// under the name itself: the stored form of its combination ("Ctrl+Shift+8"),
// or false once the user cleared it (a cleared name stays cleared, its
// default does not come back). A name never stored has its default.
//
// A name is live when it has a key-down handler and a binding, is not
// switched off (by name or all together) and its hot key could be grabbed.
// Only live names fire; `isEnabled` reports exactly that, so a combination
// held by another program reads as not enabled.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    struct Name {
        QString name;
        std::optional<KeyCombo> defaultCombo;
        bool operator==(const Name& other) const { return name == other.name; }
    };

    // Uses the given store and hot keys (not owned); both must outlive it.
    GlobalShortcuts(Defaults& defaults, HotKeys& hotKeys, QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // The program's package over Defaults::shared() and HotKeys::shared();
    // tests install their own (nullptr restores it).
    static GlobalShortcuts& shared();
    static void install(GlobalShortcuts* shortcuts);

    // The binding: the stored one, else the default; nothing when cleared.
    std::optional<KeyCombo> shortcut(const Name& name) const;
    // Stores a binding; nothing clears it (stored as cleared, not reset).
    // A combination of an unknown key changes nothing.
    void setShortcut(const Name& name, std::optional<KeyCombo> combo);
    // Back to the defaults: the stored value is removed.
    void reset(const std::vector<Name>& names);

    // The handler for key-down of the name; one per name, a later call
    // replaces it. An empty function removes it.
    void onKeyDown(const Name& name, std::function<void()> handler);

    // Switching names off keeps their bindings but stops their hot keys.
    void disable(const std::vector<Name>& names);
    void enable(const std::vector<Name>& names);
    // All shortcuts off (while recording a new binding) and on again.
    void setAllEnabled(bool enabled);
    bool allEnabled() const { return allEnabled_; }

    // Whether the name's shortcut works right now (see above).
    bool isEnabled(const Name& name) const;
    // The sequence a menu item shows for the name: present only when the
    // name is enabled and its binding's key can be shown.
    std::optional<QKeySequence> menuKeyEquivalent(const Name& name) const;
    // The binding as text for the interface; empty when there is none.
    QString displayText(const Name& name) const;

signals:
    // A binding or the live state of a name changed.
    void changed(const QString& name);

private:
    struct Entry {
        Name name;
        std::function<void()> handler;
        std::optional<KeyCombo> grabbed;  // the combination held for it
        bool disabled = false;
    };
    Entry& entry(const Name& name);
    void sync(Entry& entry);
    void syncAll();
    void firePressed(const KeyCombo& combo);
    void release(Entry& entry);

    Defaults& defaults_;
    HotKeys& hotKeys_;
    std::map<QString, Entry> entries_;
    bool allEnabled_ = true;
};

}  // namespace pelmar
