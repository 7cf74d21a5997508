/*
 * Settles one key press through a chain of early returns, keeping nothing between calls. The first
 * tests look at the key as pressed; once a combination is known to exist, the rest look at that
 * combination alone.
 */
#include "settings/core/ShortcutKeyDecision.h"

#include <algorithm>

namespace pelmar::ShortcutKeyDecision {

namespace {

constexpr Qt::KeyboardModifiers comboModifiers =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

bool isFunctionKey(int key) { return key >= Qt::Key_F1 && key <= Qt::Key_F20; }

bool isReserved(const Combination& combination) { return combination.key == Qt::Key_Print; }

Outcome handle(const Press& press, const std::vector<Combination>& others,
               const std::function<bool(const Combination&)>& heldElsewhere) {
    if (isModifierKey(press.key))
        return Outcome::ignore;
    // Masked, so that other Qt bits such as KeypadModifier don't count: Delete from the keypad
    // still clears, while Ctrl+Delete goes on to the tests below.
    const bool plain = !(press.modifiers & comboModifiers);
    if (plain && press.key == Qt::Key_Escape)
        return Outcome::stop;
    if (plain && (press.key == Qt::Key_Backspace || press.key == Qt::Key_Delete))
        return Outcome::clear;
    // Must come before the dereference below.
    if (!press.combination)
        return Outcome::beep;
    const Combination& c = *press.combination;
    if (std::find(others.begin(), others.end(), c) != others.end())
        return Outcome::beep;
    // F5 alone passes and A alone beeps, while Ctrl+A passes.
    if (!(c.modifiers & comboModifiers) && !isFunctionKey(c.key))
        return Outcome::beep;
    if (isReserved(c))
        return Outcome::beep;
    // An empty function counts as not held.
    if (heldElsewhere && heldElsewhere(c))
        return Outcome::beep;
    return Outcome::store;
}

}  // namespace pelmar::ShortcutKeyDecision
