#include "video-editor/core/EditorKey.h"

#include <QKeyEvent>

namespace pelmar {

namespace {

int editorKeyCode(int key) {
    switch (key) {
    case Qt::Key_Space: return EditorKey::space;
    case Qt::Key_Backspace: return EditorKey::backspace;
    case Qt::Key_Delete: return EditorKey::forwardDelete;
    case Qt::Key_Escape: return EditorKey::escape;
    case Qt::Key_Left: return EditorKey::left;
    case Qt::Key_Right: return EditorKey::right;
    default: return EditorKey::none;
    }
}

// The key's own character: Qt names a printable key by its Unicode value
// (letters in upper case whatever the modifiers, with the layout's Latin
// letter when Ctrl is held on another script), special keys above it.
QString editorKeyCharacters(int key) {
    if (key <= 0 || key >= Qt::Key_Escape || key == Qt::Key_Space) return {};
    const char32_t character = char32_t(key);
    return QString::fromUcs4(&character, 1).toLower();
}

}  // namespace

EditorKey EditorKey::from(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    EditorKey key;
    key.code = editorKeyCode(event.key());
    key.characters = editorKeyCharacters(event.key());
    key.command = modifiers.testFlag(Qt::ControlModifier);
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    key.control = modifiers.testFlag(Qt::MetaModifier);
    key.option = modifiers.testFlag(Qt::AltModifier);
    key.isRepeat = event.isAutoRepeat();
    return key;
}

}  // namespace pelmar
