#pragma once

#include "platform/core/ScreenAccess.h"

#include <QKeySequence>
#include <QString>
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
    ScreenDenial screenDenial = ScreenDenial::noDisplay;  // why, when not granted
    bool isRecording = false;   // the recording flow is in its recording phase
    bool isAnnotating = false;  // live annotation is active
    // Shortcut name -> what its item shows; names left out show nothing.
    std::map<QString, QKeySequence> keyEquivalents{};
    bool operator==(const State&) const = default;
};

// The items, top to bottom.
std::vector<Item> model(const State& state);

}  // namespace pelmar::StatusMenu
