#pragma once

#include "shell/Settings.h"

#include <functional>

class QWidget;

namespace pelmar {

class CornerDeck;
class SettingsView;
class StatusItem;

// The five panes of the settings window. Each is a column of a title and
// sections; a section is a short capitalised label over a card of rows, and
// each row a title with a caption and one control. Controls keep no value of
// their own: they read the store (or a service) when made and at every raise
// of the view's revision, and every write raises it.
namespace SettingsPanes {

// A new view of `pane` for `view`.
QWidget* make(Settings::Pane pane, SettingsView& view);

// Where the panes find the tray icon and the corner deck: the tray
// application's, when it runs. Tests install their own; empty functions
// restore the tray application's.
struct Services {
    std::function<StatusItem*()> statusItem;
    std::function<CornerDeck*()> deck;
};
void setServices(Services services);

}  // namespace SettingsPanes

}  // namespace pelmar
