#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <Qt>
#include <optional>

class QKeyEvent;

namespace pelmar {

// One key with the modifiers held for it: the binding of a global shortcut.
// The key is the unshifted key of the main keyboard ("8", not "*"; "C" for
// the C key) as a Qt::Key; the modifiers are Ctrl, Shift, Alt and Meta (the
// Super key) only. Bindings first made for a Mac keyboard map command to
// Ctrl, control to Super and option to Alt.
struct KeyCombo {
    int key = 0;
    Qt::KeyboardModifiers modifiers;

    KeyCombo() = default;
    KeyCombo(int key, Qt::KeyboardModifiers modifiers);

    bool operator==(const KeyCombo& other) const {
        return key == other.key && modifiers == other.modifiers;
    }

    // A key the program knows how to grab and show: letters, digits, ASCII
    // punctuation, the function keys F1-F35 and the named editing and
    // movement keys. Anything else (media keys, unknown keys) is not.
    bool isKnownKey() const;

    // The sequence a menu shows beside an item; empty for an unknown key.
    QKeySequence sequence() const;

    // The stored form, "Ctrl+Shift+8" (Qt's portable text, Meta for Super).
    QString storageText() const;
    // Parses the stored form; nothing for text that is not exactly one known
    // key with allowed modifiers.
    static std::optional<KeyCombo> fromStorageText(const QString& text);

    // What the interface shows: the modifiers in the order Ctrl, Alt, Shift,
    // Super, then the key's own text, joined by "+": "Ctrl+Shift+8".
    QString displayText() const;
    // The same as separate key caps: {"Ctrl", "Shift", "8"}.
    QStringList keyCaps() const;

    // The combination a key press makes: the event's key (unshifted through
    // `baseKey` when the platform can tell it) with its Ctrl, Shift, Alt and
    // Meta modifiers. Nothing for a press of a modifier alone or an unknown key.
    static std::optional<KeyCombo> fromKeyEvent(const QKeyEvent& event);
};

// The allowed modifier bits of a combination.
inline constexpr Qt::KeyboardModifiers comboModifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace pelmar
