#pragma once

#include <Qt>
#include <functional>
#include <optional>
#include <vector>

// What the shortcut recorder does with one key press while it listens for a
// name: the rules alone, free of windows and of the hot-key service, so that
// they are tested as a table.
namespace pelmar::ShortcutKeyDecision {

// A key with its modifiers (Ctrl, Shift, Alt, Meta for Super).
struct Combination {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool operator==(const Combination& other) const {
        return key == other.key && modifiers == other.modifiers;
    }
};

struct Press {
    int key = 0;                             // the key as the event names it
    Qt::KeyboardModifiers modifiers;         // Ctrl, Shift, Alt, Meta held
    std::optional<Combination> combination;  // what the press makes; none for an unknown key
};

enum class Outcome {
    ignore,  // a modifier key alone: keep listening, no sound
    stop,    // Escape: end the recording, keep the binding
    clear,   // Backspace or Delete: end the recording and clear the binding
    beep,    // refused: keep listening
    store,   // the combination becomes the name's binding
};

// The rules, in order:
//  1. a modifier key on its own is ignored (X sends it as a press);
//  2. with no modifier held, Escape stops, Backspace and Delete clear;
//  3. a press that makes no combination beeps;
//  4. the binding of another catalogue name beeps (`others`);
//  5. a key with no modifier beeps, except F1 to F20;
//  6. any combination of Print beeps: it is the desktop's own screenshot key;
//  7. a combination another program holds beeps (`heldElsewhere`, asked last);
//  8. otherwise it is stored.
Outcome handle(const Press& press, const std::vector<Combination>& others,
               const std::function<bool(const Combination&)>& heldElsewhere);

bool isModifierKey(int key);
bool isFunctionKey(int key);  // F1 to F20
bool isReserved(const Combination& combination);

}  // namespace pelmar::ShortcutKeyDecision
