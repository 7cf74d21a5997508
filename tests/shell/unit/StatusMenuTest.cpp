/*
 * Checks the status menu as data, without building a real menu. StatusMenu::model turns a State
 * into an ordered list of items, and the first tests compare titles, actions, symbols, tool tips
 * and keys for hand-made states. The fixture tests then cover StatusMenu::currentState, which
 * gathers such a State from hooks, permissions and shortcuts. Those last two are reached through
 * installed instances shared by the process, so the fixture puts its own in place before a test
 * and takes them out afterwards.
 */
#include "platform/core/Defaults.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/Permissions.h"
#include "shell/Shortcuts.h"
#include "shell/StatusMenuState.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelmar;
using StatusMenu::Action;

namespace {

// The second code point asks for the plain text form of the warning sign rather than the emoji. It
// is part of the title, so leaving it out here would break the comparison.
const QString warning = QStringLiteral("\u26A0\uFE0E  Screen capture unavailable: no X display");
const QString waylandWarning = QStringLiteral("\u26A0\uFE0E  Screen capture unavailable under Wayland");
const QKeySequence ctrlShift8(Qt::CTRL | Qt::SHIFT | Qt::Key_8);
const QKeySequence ctrlShift9(Qt::CTRL | Qt::SHIFT | Qt::Key_9);
const QKeySequence ctrlAltD(Qt::CTRL | Qt::ALT | Qt::Key_D);

// The menu as a list of titles, "-" for a separator.
std::vector<QString> titles(const std::vector<StatusMenu::Item>& items) {
    std::vector<QString> out;
    for (const auto& item : items)
        out.push_back(item.isSeparator ? QStringLiteral("-") : item.title);
    return out;
}

// Returns the first match or null. The pointer goes into the caller's vector, so that vector has
// to outlive it unchanged. Separators carry no action and so do not match.
const StatusMenu::Item* find(const std::vector<StatusMenu::Item>& items, Action action) {
    for (const auto& item : items)
        if (item.action == action)
            return &item;
    return nullptr;
}

struct MenuCase {
    const char* name;
    StatusMenu::State state;
    std::vector<QString> titles;
};

// Just the recording and annotating titles depend on the state. The other entries and the
// separators keep their places, so the cases pass in two words and share the rest.
std::vector<QString> baseTitles(const char* record, const char* annotate) {
    return {"Capture Region", "Capture Full Screen", "Scrolling Capture", record, annotate, "-",
            "Recent Files",   "Clear Files\u2026",  "-",
            "pelmar Settings\u2026", "Check for Updates\u2026", "-", "Quit pelmar"};
}

// Takes the list by value, so the insertion changes a copy. The warning brings its own separator,
// which puts two entries ahead of the usual ones.
std::vector<QString> withWarning(std::vector<QString> titles, const QString& first = warning) {
    titles.insert(titles.begin(), {first, QStringLiteral("-")});
    return titles;
}

class StatusMenuStates : public ::testing::TestWithParam<MenuCase> {};

TEST_P(StatusMenuStates, ItemsInOrder) {
    const MenuCase& c = GetParam();
    const auto items = StatusMenu::model(c.state);
    EXPECT_EQ(titles(items), c.titles);
    for (const auto& item : items) {
        EXPECT_TRUE(item.enabled) << item.title.toStdString() << ": every item is always enabled";
        // Holds in both directions: a separator must have no action, and an item without an action
        // must be a separator.
        EXPECT_EQ(item.isSeparator, !item.action.has_value()) << item.title.toStdString();
    }
}

// Idle passes an empty state and expects no warning, so permission counts as granted by default.
// The NoPermission case leaves screenDenial alone and expects the display warning, which makes
// that the default reason. Names of the cases become part of the test names, so they have to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    States, StatusMenuStates,
    ::testing::Values(
        MenuCase{"Idle", {}, baseTitles("Record Screen", "Live Annotate")},
        MenuCase{"Recording", {.isRecording = true}, baseTitles("Stop Recording", "Live Annotate")},
        MenuCase{"Annotating", {.isAnnotating = true}, baseTitles("Record Screen", "Stop Annotating")},
        MenuCase{"Both", {.isRecording = true, .isAnnotating = true}, baseTitles("Stop Recording", "Stop Annotating")},
        MenuCase{"NoPermission", {.screenRecordingGranted = false}, withWarning(baseTitles("Record Screen", "Live Annotate"))},
        MenuCase{"NoPermissionRecording",
                 {.screenRecordingGranted = false, .isRecording = true},
                 withWarning(baseTitles("Stop Recording", "Live Annotate"))},
        MenuCase{"WaylandSession",
                 {.screenRecordingGranted = false, .screenDenial = ScreenDenial::waylandSession},
                 withWarning(baseTitles("Record Screen", "Live Annotate"), waylandWarning)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusMenu, ActionsAndImagesFollowTheTable) {
    const auto items = StatusMenu::model({.screenRecordingGranted = false});
    struct Row {
        const char* title;
        Action action;
        const char* symbol;
    };
    const Row rows[] = {
        {"Capture Region", Action::captureRegion, "rectangle.dashed"},
        {"Capture Full Screen", Action::captureScreen, "display"},
        {"Scrolling Capture", Action::captureScrolling, "arrow.up.and.down.text.horizontal"},
        {"Record Screen", Action::toggleRecording, "record.circle"},
        {"Live Annotate", Action::toggleAnnotate, "pencil.tip.crop.circle"},
        {"Recent Files", Action::showRecentFiles, "square.stack"},
        {"Clear Files\u2026", Action::clearFiles, "trash"},
        {"pelmar Settings\u2026", Action::showSettings, "gearshape"},
        {"Check for Updates\u2026", Action::checkForUpdates, "arrow.triangle.2.circlepath"},
        {"Quit pelmar", Action::quitApp, ""},
    };
    // Items are looked up by action, so this loop says nothing about their order, which the
    // parameterised test covers.
    for (const Row& row : rows) {
        const auto* item = find(items, row.action);
        ASSERT_NE(item, nullptr) << row.title;
        EXPECT_EQ(item->title, QString::fromUtf8(row.title));
        EXPECT_EQ(item->symbol, QString::fromUtf8(row.symbol)) << row.title;
    }
    // With permission missing, the warning is the front item and a click on it has an action of
    // its own. It has no symbol, as its title already carries the sign.
    const auto& first = items.front();
    EXPECT_EQ(first.action, Action::openPrivacySettings);
    EXPECT_TRUE(first.symbol.isEmpty());
    EXPECT_EQ(first.toolTip, QStringLiteral("No X display could be opened, so pelmar cannot capture the screen. "
                                            "Check that DISPLAY names a running X server."));
    const auto wayland = StatusMenu::model({.screenRecordingGranted = false, .screenDenial = ScreenDenial::waylandSession});
    EXPECT_EQ(wayland.front().action, Action::openPrivacySettings);
    EXPECT_EQ(wayland.front().toolTip,
              QStringLiteral("In a Wayland session, screen grabs through XWayland show other programs' windows as "
                             "black, so pelmar refuses to capture. Log in to an X11 session to take screenshots."));
}

TEST(StatusMenu, KeyEquivalentsGoToTheirItemsOnly) {
    StatusMenu::State state;
    // The binding names differ from the action names: recordScreen belongs to toggleRecording and
    // showDeck to showRecentFiles. optimizeClipboard has no item, and the loop at the end would
    // notice if its keys landed on one of the others.
    state.keyEquivalents = {{QStringLiteral("captureRegion"), ctrlShift8},
                            {QStringLiteral("recordScreen"), ctrlShift9},
                            {QStringLiteral("showDeck"), ctrlAltD},
                            {QStringLiteral("optimizeClipboard"), ctrlAltD}};
    const auto items = StatusMenu::model(state);
    EXPECT_EQ(find(items, Action::captureRegion)->keyEquivalent, ctrlShift8);
    EXPECT_EQ(find(items, Action::toggleRecording)->keyEquivalent, ctrlShift9);
    EXPECT_EQ(find(items, Action::showRecentFiles)->keyEquivalent, ctrlAltD);
    for (Action none : {Action::captureScreen, Action::captureScrolling, Action::toggleAnnotate, Action::clearFiles,
                        Action::showSettings, Action::checkForUpdates, Action::quitApp})
        EXPECT_TRUE(find(items, none)->keyEquivalent.isEmpty()) << int(none);
}

// The state the menu reads when it opens, from the live shortcuts and permissions.
class StatusMenuCurrentState : public ::testing::Test {
protected:
    void SetUp() override {
        Permissions::install(&permissions);
        GlobalShortcuts::install(&shortcuts);
    }
    // Kept out of SetUp so that a test can first mark key combinations as refused and attach the
    // handlers after that.
    void installHandlers() {
        for (const auto& name : Shortcuts::all())
            shortcuts.onKeyDown(name, [] {});
    }
    // Runs before the members are destroyed. Without it the installed pointers would go on
    // pointing at objects of a finished test.
    void TearDown() override {
        GlobalShortcuts::install(nullptr);
        Permissions::install(nullptr);
    }

    // The order of these members matters. defaults needs the folder from home, and shortcuts is
    // built from defaults and keys, so they have to exist before it and are destroyed after it.
    test::TempHome home;
    FakePermissions permissions;
    Defaults defaults{home / "defaults.json"};
    FakeHotKeys keys;
    GlobalShortcuts shortcuts{defaults, keys};
    StatusMenu::Hooks hooks;
};

TEST_F(StatusMenuCurrentState, FreshInstallShowsTheDefaults) {
    installHandlers();
    const auto state = StatusMenu::currentState(hooks);
    EXPECT_TRUE(state.screenRecordingGranted);
    EXPECT_FALSE(state.isRecording);
    // The whole map is compared, so an extra name fails the test just as a missing or wrong one
    // does.
    const std::map<QString, QKeySequence> expected{
        {"captureRegion", ctrlShift8},
        {"captureScreen", ctrlShift9},
        {"scrollCapture", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_0)},
        {"recordScreen", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_6)},
        {"liveAnnotate", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_7)},
    };
    EXPECT_EQ(state.keyEquivalents, expected) << "showDeck has no default; the clipboard names have no item";
}

TEST_F(StatusMenuCurrentState, FollowsClearedChangedAndTakenBindings) {
    // Ctrl+Shift+0 is the default of scrollCapture, as the test above shows. The refusal has to be
    // in place before the handlers are attached for the binding to count as taken.
    keys.refused.push_back(KeyCombo(Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier));
    installHandlers();
    // An empty value clears the binding, and the default must not come back in its place.
    shortcuts.setShortcut(Shortcuts::captureRegion, std::nullopt);
    shortcuts.setShortcut(Shortcuts::showDeck, KeyCombo(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier));
    shortcuts.disable({Shortcuts::liveAnnotate});

    const auto state = StatusMenu::currentState(hooks);
    EXPECT_FALSE(state.keyEquivalents.contains("captureRegion")) << "cleared";
    EXPECT_EQ(state.keyEquivalents.at("showDeck"), ctrlAltD) << "changed";
    EXPECT_FALSE(state.keyEquivalents.contains("scrollCapture")) << "held by another program";
    EXPECT_FALSE(state.keyEquivalents.contains("liveAnnotate")) << "switched off";
    // An untouched binding has to survive, otherwise an empty map would pass the other checks for
    // absence.
    EXPECT_TRUE(state.keyEquivalents.contains("captureScreen"));
}

TEST_F(StatusMenuCurrentState, ReadsPermissionAndFlagsNow) {
    bool recording = false;
    // The hook captures the flag by reference, so changing it later is enough for the next reading
    // to see it.
    hooks.isRecording = [&] { return recording; };
    hooks.isAnnotating = [] { return true; };
    permissions.values[Permissions::Kind::screenRecording] = false;
    auto state = StatusMenu::currentState(hooks);
    EXPECT_FALSE(state.screenRecordingGranted);
    EXPECT_FALSE(state.isRecording);
    EXPECT_TRUE(state.isAnnotating);
    recording = true;
    permissions.values[Permissions::Kind::screenRecording] = true;
    // A State is a snapshot. The flag and the permission changed after the first reading, and a
    // second call is needed to pick them up, which shows that nothing is remembered between calls.
    state = StatusMenu::currentState(hooks);
    EXPECT_TRUE(state.screenRecordingGranted);
    EXPECT_TRUE(state.isRecording);
}

}  // namespace
