/*
 * Turns a snapshot of the program's state into the ordered list of menu entries, and takes that
 * snapshot. currentState asks the permission service, the caller's hooks and the shortcut
 * registry; model then reads nothing but the State it is given, so equal states give equal lists.
 * The two meet in keyEquivalents, which both index by the shortcut's name. No action runs here: an
 * entry only carries its Action value for the renderer to act on.
 */
#include "shell/StatusMenu.h"

#include "platform/GlobalShortcuts.h"
#include "platform/Permissions.h"
#include "shell/Shortcuts.h"

namespace pelmar::StatusMenu {

namespace {

Item separator() {
    Item item;
    item.isSeparator = true;
    return item;
}

}  // namespace

std::vector<Item> model(const State& state) {
    std::vector<Item> items;
    // An entry gets a key only if the state holds one under the shortcut's name; a null shortcut
    // or an absent name leaves keyEquivalent empty.
    auto add = [&](QString title, Action action, QString symbol, const Shortcuts::Name* shortcut) {
        Item item;
        item.title = std::move(title);
        item.action = action;
        item.symbol = std::move(symbol);
        if (shortcut) {
            auto it = state.keyEquivalents.find(shortcut->name);
            if (it != state.keyEquivalents.end())
                item.keyEquivalent = it->second;
        }
        items.push_back(std::move(item));
    };

    // The warning brings its own separator, so without the permission the later entries sit two
    // places lower: Capture Region is at index 2 instead of 0.
    if (!state.screenRecordingGranted) {
        Item warning;
        warning.title = QStringLiteral("\u26A0\uFE0E  Screen Recording not granted");
        warning.action = Action::openPrivacySettings;
        warning.toolTip = QStringLiteral(
            "macOS ties this permission to the app's code signature. If it keeps dropping, the app is "
            "ad-hoc signed: see Signing in the README.");
        items.push_back(std::move(warning));
        items.push_back(separator());
    }

    add(QStringLiteral("Capture Region"), Action::captureRegion, QStringLiteral("rectangle.dashed"),
        &Shortcuts::captureRegion);
    add(QStringLiteral("Capture Full Screen"), Action::captureScreen, QStringLiteral("display"),
        &Shortcuts::captureScreen);
    add(QStringLiteral("Scrolling Capture"), Action::captureScrolling,
        QStringLiteral("arrow.up.and.down.text.horizontal"), &Shortcuts::scrollCapture);
    // Only the title follows the flag. The action is the same toggle either way, so it does not
    // tell its receiver whether to start or stop.
    add(state.isRecording ? QStringLiteral("Stop Recording") : QStringLiteral("Record Screen"),
        Action::toggleRecording, QStringLiteral("record.circle"), &Shortcuts::recordScreen);
    add(state.isAnnotating ? QStringLiteral("Stop Annotating") : QStringLiteral("Live Annotate"),
        Action::toggleAnnotate, QStringLiteral("pencil.tip.crop.circle"), &Shortcuts::liveAnnotate);
    items.push_back(separator());
    add(QStringLiteral("Recent Files"), Action::showRecentFiles, QStringLiteral("square.stack"), &Shortcuts::showDeck);
    add(QStringLiteral("Clear Files\u2026"), Action::clearFiles, QStringLiteral("trash"), nullptr);
    items.push_back(separator());
    add(QStringLiteral("pelmar Settings\u2026"), Action::showSettings, QStringLiteral("gearshape"), nullptr);
    add(QStringLiteral("Check for Updates\u2026"), Action::checkForUpdates,
        QStringLiteral("arrow.triangle.2.circlepath"), nullptr);
    items.push_back(separator());
    add(QStringLiteral("Quit pelmar"), Action::quitApp, QString(), nullptr);
    return items;
}

State currentState(const Hooks& hooks) {
    State state;
    state.screenRecordingGranted = Permissions::shared().granted(Permissions::Kind::screenRecording);
    // The hook is tested before the call because calling an empty std::function throws; an unset
    // one thus reads as false.
    state.isRecording = hooks.isRecording && hooks.isRecording();
    state.isAnnotating = hooks.isAnnotating && hooks.isAnnotating();
    const GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    // These are the names model looks up. A shortcut added there must be listed here too, or its
    // entry shows no key.
    for (const Shortcuts::Name* name : {&Shortcuts::captureRegion, &Shortcuts::captureScreen, &Shortcuts::scrollCapture,
                                        &Shortcuts::recordScreen, &Shortcuts::liveAnnotate, &Shortcuts::showDeck}) {
        if (auto sequence = shortcuts.menuKeyEquivalent(*name))
            state.keyEquivalents[name->name] = *sequence;
    }
    return state;
}

}  // namespace pelmar::StatusMenu
