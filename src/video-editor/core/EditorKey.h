#pragma once

#include <QString>

class QKeyEvent;

namespace pelmar {

// One key press as the editor's keyboard commands read it. Special keys by
// a fixed code (the same on every layout); letters by the characters the
// key gives without modifiers, lower-cased (these follow the layout).
struct EditorKey {
    enum Code {
        none = 0,
        space = 49,
        backspace = 51,
        forwardDelete = 117,
        escape = 53,
        left = 123,
        right = 124,
    };

    int code = none;
    QString characters;  // lower case; empty for keys that give none
    bool command = false;  // Ctrl
    bool shift = false;
    bool control = false;  // Super
    bool option = false;   // Alt
    bool isRepeat = false;

    bool operator==(const EditorKey&) const = default;

    static EditorKey from(const QKeyEvent& event);
};

}  // namespace pelmar
