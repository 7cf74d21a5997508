#pragma once

#include "shell/core/StatusMenu.h"

#include <functional>
#include <map>

namespace pelmar::StatusMenu {

// What the menu's items do and where the menu reads its state. Empty
// functions do nothing (or read as false).
struct Hooks {
    std::map<Action, std::function<void()>> actions;
    std::function<bool()> isRecording;
    std::function<bool()> isAnnotating;
};

// The state now: the permission from Permissions::shared(), the two flags
// from `hooks`, the key equivalents from GlobalShortcuts::shared().
State currentState(const Hooks& hooks);

}  // namespace pelmar::StatusMenu
