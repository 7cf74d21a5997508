// Stored shortcut texts: what parses writes back to itself, and any known
// key with allowed modifiers survives its stored form.
#include "FuzzHarness.h"

#include "platform/KeyCombo.h"

PELMAR_FUZZ_HARNESS(key_combo) {
    using pelmar::fuzz::expect;
    // Invalid UTF-8 becomes replacement characters here, so the parser is given a QString whatever
    // the bytes are.
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (const auto combo = pelmar::KeyCombo::fromStorageText(text)) {
        expect(combo->isKnownKey(), "a parsed key is a known key", text.toStdString());
        expect((combo->modifiers & ~pelmar::comboModifierMask) == 0, "only the allowed modifiers",
               text.toStdString());
        // The combinations are compared, not the texts, so the stored form may be spelt
        // differently from the input.
        const auto again = pelmar::KeyCombo::fromStorageText(combo->storageText());
        expect(again && *again == *combo, "a parsed combination writes back to itself",
               text.toStdString() + " -> " + combo->storageText().toStdString());
        expect(!combo->displayText().isEmpty() && !combo->keyCaps().isEmpty(), "a parsed combination can be shown");
    }

    // The same bytes are read again from the start as numbers, four for the key and four for the
    // modifiers. The mask drops modifier bits that a combination may not have, so only the key
    // decides whether the round trip below is tested.
    pelmar::fuzz::Bytes numbers(bytes);
    const int key = int(numbers.take(4));
    const auto modifiers = Qt::KeyboardModifiers(int(numbers.take(4))) & pelmar::comboModifierMask;
    const pelmar::KeyCombo made(key, modifiers);
    if (made.isKnownKey()) {
        const auto stored = pelmar::KeyCombo::fromStorageText(made.storageText());
        expect(stored && *stored == made, "a known combination survives its stored form",
               made.storageText().toStdString());
    }
}
