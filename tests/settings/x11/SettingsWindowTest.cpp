// The settings window on the test X server: where it opens, which pane it
// shows across openings, how it closes, and a shortcut recorded with real
// key presses that then works as a global shortcut.
#include "design/core/Typeface.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/core/Defaults.h"
#include "settings/SettingsPresenter.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutChip.h"
#include "settings/ShortcutRecording.h"
#include "shell/DockPresence.h"
#include "shell/Shortcuts.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>
#include <map>

namespace pelmar {
namespace {

// The keys and clicks pass through the X server, which is what lets these tests cover grabbed
// shortcuts. A failure is recorded, but the calling test goes on.
void xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(process.waitForFinished(10000)) << "xdotool did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// The presenter and its window outlive a single test, while the store, shortcuts and counters are
// new for each. Every test therefore starts and ends with the window closed.
class SettingsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Typeface::registerFonts();
        SettingsPresenter::install();
    }

    void SetUp() override {
        Defaults::install(&defaults_);
        GlobalShortcuts::install(&shortcuts_);
        for (const auto& name : Shortcuts::all())
            shortcuts_.onKeyDown(name, [this, key = name.name] { ++fired_[key.toStdString()]; });
        ShortcutRecording::setBeep([this] { ++beeps_; });
        // A window left open would make the next Settings::show() just bring it forward and ignore
        // the pane asked for.
        close();
    }
    // The window closes first, while the store and shortcuts are still installed, because closing
    // can end a recording and switch the shortcuts on again. The beep handler captures this
    // fixture, so it is replaced before the fixture goes.
    void TearDown() override {
        close();
        ShortcutRecording::shared().stop();
        ShortcutRecording::setBeep({});
        GlobalShortcuts::install(nullptr);
        Defaults::install(nullptr);
    }

    static SettingsWindow* window() { return SettingsPresenter::shared().window(); }
    static SettingsView* view() { return SettingsPresenter::shared().view(); }

    // Closing hides the window and leaves window() valid, so the wait looks at visibility and not
    // for a null pointer.
    static void close() {
        if (window() && window()->isVisible()) {
            window()->close();
            test::waitUntil([] { return !window()->isVisible(); });
        }
    }

    // Opens on `pane` and waits until the window has the keyboard.
    static bool openAndFocus(Settings::Pane pane) {
        // The pane takes effect when the window was closed before; an open one keeps the pane it
        // has.
        Settings::show(pane);
        return test::waitUntil([] { return window() && QApplication::activeWindow() == window(); });
    }

    static QPoint centreOnScreen(QWidget* widget) {
        return widget->mapToGlobal(widget->rect().center());
    }

    static void click(QWidget* widget) {
        const QPoint at = centreOnScreen(widget);
        xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        xdotool({"click", "1"});
    }

    // Searches the pane on show, so the shortcuts pane must be open. Null means that no chip there
    // has this name.
    ShortcutChip* chip(const QString& name) {
        for (ShortcutChip* c : view()->paneView()->findChildren<ShortcutChip*>())
            if (c->item().name.name == name)
                return c;
        return nullptr;
    }

    test::TempHome home_;
    Defaults defaults_{home_ / ".config/pelmar/defaults.json"};
    GlobalShortcuts shortcuts_{defaults_, HotKeys::shared()};
    std::map<std::string, int> fired_;
    int beeps_ = 0;
};

TEST_F(SettingsWindowTest, OpensCentredAtItsSizeAndKeepsItsPaneOnlyWhileOpen) {
    // Read before opening, so the window's own claim shows up as one more.
    const int claims = DockPresence::claims();
    ASSERT_TRUE(openAndFocus(Settings::Pane::shortcuts));
    EXPECT_EQ(DockPresence::claims(), claims + 1);
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("pelmar Settings"));
    EXPECT_EQ(window()->size(), QSize(800, 580));
    QRect centred(QPoint(), QSize(800, 580));
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(window()->geometry(), centred);
    EXPECT_EQ(view()->pane(), Settings::Pane::shortcuts);

    click(view()->sidebarButton(Settings::Pane::library));
    ASSERT_TRUE(test::waitUntil([] { return view()->pane() == Settings::Pane::library; }));
    Settings::show(Settings::Pane::shortcuts);  // while open: only brought forward
    EXPECT_EQ(view()->pane(), Settings::Pane::library);
    EXPECT_EQ(DockPresence::claims(), claims + 1);

    window()->close();
    // Checked without waiting: the claim must be gone by the time close() returns.
    EXPECT_EQ(DockPresence::claims(), claims);
    ASSERT_TRUE(openAndFocus(Settings::Pane::shortcuts));
    EXPECT_EQ(view()->pane(), Settings::Pane::shortcuts) << "a new view on the asked pane";
    // The revision starts from 0 again, which shows that the view was rebuilt and not just
    // switched to another pane.
    EXPECT_EQ(view()->revision(), 0);
}

TEST_F(SettingsWindowTest, AMinimisedWindowIsRestoredWithoutANewClaim) {
    ASSERT_TRUE(openAndFocus(Settings::Pane::general));
    // Read after opening, unlike in the test above, so it already includes the window's claim and
    // must not change when the window is restored.
    const int claims = DockPresence::claims();
    window()->showMinimized();
    ASSERT_TRUE(test::waitUntil([] { return window()->isMinimized(); }));
    Settings::show(Settings::Pane::library);
    EXPECT_TRUE(test::waitUntil([] { return !window()->isMinimized() && window()->isVisible(); }));
    EXPECT_EQ(DockPresence::claims(), claims);
    // A minimised window still counts as open, so the library pane asked for is ignored and
    // general stays.
    EXPECT_EQ(view()->pane(), Settings::Pane::general);
}

TEST_F(SettingsWindowTest, EscapeAndCtrlWClose) {
    // Each round opens the window again, so the second key is tried on a window that has the focus
    // and not on a closed one.
    for (const char* keys : {"Escape", "ctrl+w"}) {
        ASSERT_TRUE(openAndFocus(Settings::Pane::general)) << keys;
        xdotool({"key", keys});
        EXPECT_TRUE(test::waitUntil([] { return !window()->isVisible(); })) << keys;
    }
}

// Follows one chip from the click to a working shortcut: a refused combination, an accepted one,
// then the same keys again as a global shortcut.
TEST_F(SettingsWindowTest, AChipRecordsRealKeysThatThenWorkGlobally) {
    ASSERT_TRUE(openAndFocus(Settings::Pane::shortcuts));
    ShortcutChip* deck = chip(QStringLiteral("showDeck"));
    ASSERT_TRUE(deck);
    click(deck->mainButton());
    ASSERT_TRUE(test::waitUntil([] { return ShortcutRecording::shared().isListening(QStringLiteral("showDeck")); }));

    // Another name's keys are refused with a beep and reach no handler.
    xdotool({"key", "ctrl+shift+8"});
    ASSERT_TRUE(test::waitUntil([this] { return beeps_ == 1; }));
    // The shortcuts are off while recording, so Ctrl+Shift+8 goes to the window and not to
    // captureRegion's handler.
    EXPECT_EQ(fired_["captureRegion"], 0);
    EXPECT_TRUE(ShortcutRecording::shared().isListening(QStringLiteral("showDeck")));

    xdotool({"key", "ctrl+alt+k"});
    ASSERT_TRUE(test::waitUntil([] { return !ShortcutRecording::shared().listening(); }));
    EXPECT_EQ(defaults_.string(QStringLiteral("showDeck")), QStringLiteral("Ctrl+Alt+K"));
    // The chip found before the recording is looked at again, so it must have updated itself in
    // place.
    EXPECT_EQ(deck->look(), ShortcutChip::Look::keyCaps);

    xdotool({"key", "ctrl+alt+k"});
    // The count is exactly 1 after two presses of Ctrl+Alt+K: the first was taken as the
    // recording, and just the second may fire.
    EXPECT_TRUE(test::waitUntil([this] { return fired_["showDeck"] == 1; }));
}

TEST_F(SettingsWindowTest, ClosingWhileListeningGivesTheShortcutsBack) {
    ASSERT_TRUE(openAndFocus(Settings::Pane::shortcuts));
    click(chip(QStringLiteral("captureScreen"))->mainButton());
    ASSERT_TRUE(test::waitUntil([] { return ShortcutRecording::shared().listening().has_value(); }));
    window()->close();
    // Checked straight after close(): ending the recording is part of closing and must not wait
    // for a later event.
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    // Pressing a shortcut other than the one being recorded shows that they are all back.
    xdotool({"key", "ctrl+shift+8"});
    EXPECT_TRUE(test::waitUntil([this] { return fired_["captureRegion"] == 1; }));
}

}  // namespace
}  // namespace pelmar
