#pragma once

#include "shell/StatusMenuState.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <QMenu>
class QSystemTrayIcon;

namespace pelmar {

// The program's one permanent presence: an icon in the system tray with the
// status menu. The menu object lives as long as the item; its entries are
// made again from StatusMenu::model each time it is about to show.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(StatusMenu::Hooks hooks, QObject* parent = nullptr);
    ~StatusItem() override;

    // Shown or hidden (the "showsMenuBarIcon" preference).
    void setVisible(bool visible);
    bool isVisible() const;

    // The short pulse that confirms kept files: the filled icon for true,
    // the outlined one for false.
    void highlight(bool on);
    bool isHighlighted() const { return highlighted_; }

    // Replaces the menu's entries with the model of the current state.
    void rebuildMenu();

    // Whether the desktop has a tray to hold the icon (a StatusNotifier host
    // or an XEmbed tray). Without one the icon waits for a tray to appear.
    static bool trayAvailable();
    // Replaces that question (for tests); an empty function asks Qt again.
    static void setTrayQuery(std::function<bool()> query);

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    const StatusMenu::Hooks& hooks() const { return hooks_; }

    // The tray icon: the mark at 18 points, outlined or filled, in the
    // interface's text colour; a drawn "◱" when the mark cannot be made.
    static QIcon icon(bool filled);

    // Renders a menu of `items` into `menu` (its old entries removed); each
    // action's trigger runs `run` with the item's action.
    static void render(QMenu* menu, const std::vector<StatusMenu::Item>& items,
                       const std::function<void(StatusMenu::Action)>& run);

private:
    void run(StatusMenu::Action action);

    StatusMenu::Hooks hooks_;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QMenu> menu_;
    bool highlighted_ = false;
};

}  // namespace pelmar
