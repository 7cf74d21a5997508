#pragma once

#include <QString>

namespace pelmar {

// The settings window, reached from the menu, the launch flags and a second
// start of the program.
namespace Settings {

enum class Pane { general, shortcuts, compression, library, about };

QString paneName(Pane pane);   // "general", "shortcuts", …
QString paneTitle(Pane pane);  // "General", "Shortcuts", …

// Opens the settings window on `pane`, or brings the open one forward on
// whatever pane it shows.
void show(Pane pane);

// What shows the window; the settings panes install theirs. The one built
// in opens an empty SettingsWindow titled after the pane.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void show(Pane pane) = 0;
};
// nullptr restores the built-in presenter. Not owned.
void install(Presenter* presenter);

}  // namespace Settings

}  // namespace pelmar
