#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The status menu as data: which items it holds for a given state. The tray
// menu is rendered from this list each time it opens.
namespace pelmar::StatusMenu {

enum class Action {
    openPrivacySettings,
    captureRegion,
    captureScreen,
    captureScrolling,
    toggleRecording,
    toggleAnnotate,
    showRecentFiles,
    clearFiles,
    showSettings,
    checkForUpdates,
    quitApp,
};

struct Item {
    bool isSeparator = false;
    QString title;
    std::optional<Action> action;
    QString symbol;              // icon name; empty for none
    QString toolTip;
    QKeySequence keyEquivalent;  // empty for none
    bool enabled = true;
    bool operator==(const Item&) const = default;
};

// Everything the menu depends on at the moment it opens.
struct State {
    bool screenRecordingGranted = true;
    bool isRecording = false;   // the recording flow is in its recording phase
    bool isAnnotating = false;  // live annotation is active
    // Shortcut name -> what its item shows; names left out show nothing.
    std::map<QString, QKeySequence> keyEquivalents;
    bool operator==(const State&) const = default;
};

// The items, top to bottom.
std::vector<Item> model(const State& state);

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
