/*
 * Turns a key with its modifiers into stored text, a menu sequence or the labels shown, and back
 * from stored text or a key event. isKnownKey is the gate for both directions: the two parsers
 * return nothing for a key it refuses, and the outputs come out empty. A parsed combination
 * therefore holds a known key and no modifier outside comboModifierMask, while one built through
 * the constructor is not checked.
 */
#include "platform/KeyCombo.h"

#include "platform/HotKeys.h"

#include <QKeyEvent>

namespace pelmar {

namespace {

bool isNamedKey(int key) {
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_Pause:
    case Qt::Key_Print:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Menu:
        return true;
    default:
        // Qt numbers F1 to F35 in one unbroken run, so a range test covers them.
        return key >= Qt::Key_F1 && key <= Qt::Key_F35;
    }
}

// Printable ASCII as Qt names it: letters are upper case, so 'a'..'z' are no keys.
bool isAsciiKey(int key) {
    return key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde && !(key >= 'a' && key <= 'z');
}

QString keyText(int key) {
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

KeyCombo::KeyCombo(int key, Qt::KeyboardModifiers modifiers) : key(key), modifiers(modifiers) {}

bool KeyCombo::isKnownKey() const { return isAsciiKey(key) || isNamedKey(key); }

QKeySequence KeyCombo::sequence() const {
    if (!isKnownKey())
        return {};
    // The mask drops bits such as the keypad flag, which would otherwise become part of the
    // sequence.
    return QKeySequence(QKeyCombination(modifiers & comboModifierMask, Qt::Key(key)));
}

QString KeyCombo::storageText() const {
    return sequence().toString(QKeySequence::PortableText);
}

std::optional<KeyCombo> KeyCombo::fromStorageText(const QString& text) {
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Empty text counts 0 and a chord such as "Ctrl+K, Ctrl+C" counts 2; both are refused.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    const KeyCombo combo(combination.key(), combination.keyboardModifiers());
    // A modifier outside the mask is refused here, not dropped, so stored text is never quietly
    // read as another binding.
    if ((combo.modifiers & ~comboModifierMask) || !combo.isKnownKey())
        return std::nullopt;
    return combo;
}

QStringList KeyCombo::keyCaps() const {
    QStringList caps;
    if (!isKnownKey())
        return caps;
    if (modifiers & Qt::ControlModifier)
        caps << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        caps << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        caps << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        caps << QStringLiteral("Super");
    caps << keyText(key);
    return caps;
}

QString KeyCombo::displayText() const { return keyCaps().join(QLatin1Char('+')); }

std::optional<KeyCombo> KeyCombo::fromKeyEvent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease)
        return std::nullopt;
    int key = event.key();
    // A scan code of 0 means the event carries none, as synthetic events may; the event's own key
    // then stands, as it does when baseKey gives 0.
    if (event.nativeScanCode() != 0) {
        // With Shift held Qt reports the shifted symbol ("*" for shift-8);
        // the binding names the key itself.
        if (const int base = HotKeys::shared().baseKey(event.nativeScanCode()))
            key = base;
    }
    // Qt's letter keys have upper-case codes: 'c' is 99, and 99 - 97 + 65 = 67, which is
    // Qt::Key_C.
    if (key >= 'a' && key <= 'z')
        key = key - 'a' + 'A';
    const KeyCombo combo(key, event.modifiers() & comboModifierMask);
    if (!combo.isKnownKey())
        return std::nullopt;  // modifier keys alone, media keys, unknown keys
    return combo;
}

}  // namespace pelmar
