/*
 * Builds the status menu as a plain list of items from a State snapshot, touching no widget and
 * keeping nothing between calls. model() appends in display order: an optional warning block
 * first, then the fixed groups with separators between them. A default State gives 13 entries,
 * three of them separators; a denied screen adds two more.
 */
#include "shell/core/StatusMenu.h"

namespace pelmar::StatusMenu {

namespace {

// Carries no action or title, so a reader of the list has to check isSeparator before using
// either.
Item separator() {
    Item item;
    item.isSeparator = true;
    return item;
}

}  // namespace

std::vector<Item> model(const State& state) {
    std::vector<Item> items;
    auto add = [&](QString title, Action action, QString symbol, const QString& shortcut) {
        Item item;
        item.title = std::move(title);
        item.action = action;
        item.symbol = std::move(symbol);
        if (!shortcut.isEmpty()) {
            // A name missing from the map leaves the key sequence empty rather than failing, so a
            // misspelt shortcut name shows up only as an item without its keys.
            auto it = state.keyEquivalents.find(shortcut);
            if (it != state.keyEquivalents.end())
                item.keyEquivalent = it->second;
        }
        items.push_back(std::move(item));
    };

    // The warning and its separator are added together, so the menu never opens with a stray
    // separator. The capture items below stay in the list and enabled even when access is denied.
    if (!state.screenRecordingGranted) {
        Item warning;
        warning.action = Action::openPrivacySettings;
        if (state.screenDenial == ScreenDenial::waylandSession) {
            warning.title = QStringLiteral("\u26A0\uFE0E  Screen capture unavailable under Wayland");
            warning.toolTip = QStringLiteral(
                "In a Wayland session, screen grabs through XWayland show other programs' windows as black, so "
                "pelmar refuses to capture. Log in to an X11 session to take screenshots.");
        } else {
            // Every denial other than a Wayland session gets this wording, including any value
            // later added to ScreenDenial.
            warning.title = QStringLiteral("\u26A0\uFE0E  Screen capture unavailable: no X display");
            warning.toolTip = QStringLiteral(
                "No X display could be opened, so pelmar cannot capture the screen. Check that DISPLAY names a "
                "running X server.");
        }
        items.push_back(std::move(warning));
        items.push_back(separator());
    }

    add(QStringLiteral("Capture Region"), Action::captureRegion, QStringLiteral("rectangle.dashed"),
        QStringLiteral("captureRegion"));
    add(QStringLiteral("Capture Full Screen"), Action::captureScreen, QStringLiteral("display"),
        QStringLiteral("captureScreen"));
    add(QStringLiteral("Scrolling Capture"), Action::captureScrolling,
        QStringLiteral("arrow.up.and.down.text.horizontal"), QStringLiteral("scrollCapture"));
    // Only the title follows the state; the action is the same for starting and stopping, so
    // whoever handles it must work out which one is meant.
    add(state.isRecording ? QStringLiteral("Stop Recording") : QStringLiteral("Record Screen"),
        Action::toggleRecording, QStringLiteral("record.circle"), QStringLiteral("recordScreen"));
    add(state.isAnnotating ? QStringLiteral("Stop Annotating") : QStringLiteral("Live Annotate"),
        Action::toggleAnnotate, QStringLiteral("pencil.tip.crop.circle"), QStringLiteral("liveAnnotate"));
    items.push_back(separator());
    // The last argument is the key into keyEquivalents and need not resemble the action's name, as
    // here; renaming one side alone drops the shortcut.
    add(QStringLiteral("Recent Files"), Action::showRecentFiles, QStringLiteral("square.stack"), QStringLiteral("showDeck"));
    add(QStringLiteral("Clear Files\u2026"), Action::clearFiles, QStringLiteral("trash"), QString());
    items.push_back(separator());
    add(QStringLiteral("pelmar Settings\u2026"), Action::showSettings, QStringLiteral("gearshape"), QString());
    add(QStringLiteral("Check for Updates\u2026"), Action::checkForUpdates,
        QStringLiteral("arrow.triangle.2.circlepath"), QString());
    items.push_back(separator());
    add(QStringLiteral("Quit pelmar"), Action::quitApp, QString(), QString());
    return items;
}

}  // namespace pelmar::StatusMenu
