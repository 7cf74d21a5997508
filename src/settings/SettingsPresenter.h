#pragma once

#include "settings/SettingsView.h"
#include "shell/Settings.h"
#include "shell/SettingsWindow.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

namespace pelmar {

// Opens the settings window for Settings::show: made on first use and kept
// for the life of the process (closing hides it), 800 x 580 and centred on
// the primary screen the first time, titled "pelmar Settings". Opening it
// while it is hidden claims the task bar and shows a new view on the asked
// pane; opening it while it is shown or minimised only brings it forward on
// the pane it shows.
class SettingsPresenter final : public Settings::Presenter {
public:
    static SettingsPresenter& shared();
    // Makes this the presenter behind Settings::show.
    static void install();

    void show(Settings::Pane pane) override;

    // The window once made, and the view it shows.
    SettingsWindow* window() const { return window_; }
    SettingsView* view() const { return view_; }

private:
    void makeWindow();

    QPointer<SettingsWindow> window_;
    QPointer<SettingsView> view_;
};

// A window of the settings kind for a view of `size`: titled, that size and
// no other, on the ground colour, its content centred on the primary screen
// (the window manager's frame goes around it), with an empty layout for the
// view. Not shown.
SettingsWindow* makeSettingsKindWindow(const QString& title, QSize size);

namespace Settings {

// The constructor of a pane from its name ("general" …); nothing for any
// other text.
std::optional<Pane> paneNamed(const QString& name);

struct Snapshot {
    QString name;  // "settings-" and the pane's name
    std::unique_ptr<SettingsView> view;
};
// One new view per pane, in the order general, shortcuts, compression,
// library, about, each at revision 0: the pictures of the window.
std::vector<Snapshot> snapshots();

}  // namespace Settings

}  // namespace pelmar
