// The tray item with its menu, the settings window's keys, the settings
// seam, clearing the library and the update check, under the offscreen platform.
#include "platform/core/Defaults.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/Permissions.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/DockPresence.h"
#include "shell/FolderPicker.h"
#include "shell/Settings.h"
#include "shell/SettingsWindow.h"
#include "shell/Shortcuts.h"
#include "shell/StatusItem.h"
#include "shell/Updater.h"

#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Answers the next modal message box with the button titled `button`, after
// handing the box to `inspect`.
QPointer<QTimer> answerNextMessageBox(const QString& button, std::function<void(QMessageBox*)> inspect = {}) {
    // Must be called before the code that opens the box: that call blocks in a nested event loop,
    // and only this timer can then act. The application owns the timer, so it outlives the calling
    // function.
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, button, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box is up yet, so the timer stays active and looks again 20 ms later.
        if (!box)
            return;
        // Stopped before the box is touched, so that events handled during inspection or the click
        // cannot answer a second time.
        timer->stop();
        timer->deleteLater();
        if (inspect)
            inspect(box);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                return;
            }
        }
        // No button has that title. Closing the box anyway lets the blocked call return, so the
        // test goes on to its checks instead of hanging.
        box->reject();
    });
    timer->start();
    // The pointer turns null once the timer has answered and been deleted, so a caller can delete
    // an unused timer without checking first.
    return timer;
}

// Separators are left out, so the counts in the tests are entries the user can choose or read.
std::vector<QAction*> items(QMenu* menu) {
    std::vector<QAction*> out;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            out.push_back(action);
    return out;
}

// The title must match in full. A missing entry gives nullptr, which tests use to check for
// presence.
QAction* itemTitled(QMenu* menu, const QString& title) {
    for (QAction* action : items(menu))
        if (action->text() == title)
            return action;
    return nullptr;
}

// ---------------------------------------------------------------------------

class StatusItemTest : public ::testing::Test {
protected:
    // The fakes go in before a test builds its StatusItem.
    void SetUp() override {
        Permissions::install(&permissions);
        GlobalShortcuts::install(&shortcuts);
        for (const auto& name : Shortcuts::all())
            shortcuts.onKeyDown(name, [] {});
        // Reads the flag at each call, so a test can change it between two openings of the same
        // menu.
        hooks.isRecording = [this] { return recording; };
        hooks.isAnnotating = [] { return false; };
        // Just these three actions get a hook, each noting itself in ran. The others stay without
        // one, which ItemsRunTheirActions uses to trigger an entry that has nothing to run.
        for (auto action : {StatusMenu::Action::captureRegion, StatusMenu::Action::quitApp,
                            StatusMenu::Action::openPrivacySettings})
            hooks.actions[action] = [this, action] { ran.push_back(action); };
    }
    void TearDown() override {
        GlobalShortcuts::install(nullptr);
        Permissions::install(nullptr);
    }

    // Opens the menu as a click on the tray would, and waits for it.
    void open(QMenu* menu) {
        // popup() returns at once, unlike exec(), so the test can look at the menu while it is
        // open.
        menu->popup(QPoint(40, 40));
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    }

    test::TempHome home;
    FakePermissions permissions;
    // The order of these members matters: the file lies in the temporary home, and shortcuts below
    // is built from defaults and keys. Each must be declared after what it uses.
    Defaults defaults{home / "defaults.json"};
    FakeHotKeys keys;
    GlobalShortcuts shortcuts{defaults, keys};
    StatusMenu::Hooks hooks;
    bool recording = false;
    std::vector<StatusMenu::Action> ran;
};

TEST_F(StatusItemTest, TheMenuIsMadeAgainAtEveryOpening) {
    StatusItem item(hooks);
    QMenu* menu = item.menu();
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("pelmar: click for the menu, or drag files to the screen's corner"));
    EXPECT_FALSE(item.trayIcon()->icon().isNull());

    open(menu);
    ASSERT_EQ(items(menu).size(), 10u);
    EXPECT_EQ(items(menu).front()->text(), QStringLiteral("Capture Region"));
    // The binding comes from the shortcuts' defaults, as the test has set none of its own.
    EXPECT_EQ(itemTitled(menu, "Capture Region")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_8));
    EXPECT_TRUE(itemTitled(menu, "Recent Files")->shortcut().isEmpty()) << "showDeck has no binding";
    EXPECT_TRUE(itemTitled(menu, "Quit pelmar")->shortcut().isEmpty());
    EXPECT_TRUE(itemTitled(menu, "Quit pelmar")->icon().isNull());
    EXPECT_FALSE(itemTitled(menu, "Capture Region")->icon().isNull());
    menu->hide();

    // The state changes while the menu is closed; the next opening shows it.
    recording = true;
    // Three changes at once: the recording flag, a refused permission and a cleared shortcut. The
    // same QMenu pointer is used for both openings, so its entries are replaced and not the menu.
    permissions.values[Permissions::Kind::screenRecording] = false;
    shortcuts.setShortcut(Shortcuts::captureRegion, std::nullopt);
    open(menu);
    // One more than before: the warning goes in at the front, while the switch to Stop Recording
    // leaves the rest of the count as it was.
    ASSERT_EQ(items(menu).size(), 11u);
    // U+FE0E after the warning sign asks for its plain text form instead of a coloured emoji. It
    // is part of the title, so a lookup by title has to include it.
    EXPECT_EQ(items(menu).front()->text(), QStringLiteral("\u26A0\uFE0E  Screen capture unavailable: no X display"));
    EXPECT_NE(itemTitled(menu, "Stop Recording"), nullptr);
    EXPECT_TRUE(itemTitled(menu, "Capture Region")->shortcut().isEmpty()) << "a cleared binding shows nothing";
    menu->hide();
}

TEST_F(StatusItemTest, ItemsRunTheirActions) {
    StatusItem item(hooks);
    permissions.values[Permissions::Kind::screenRecording] = false;
    // Rebuilds the entries without opening the menu, so that the warning is there to trigger.
    item.rebuildMenu();
    itemTitled(item.menu(), "Capture Region")->trigger();
    itemTitled(item.menu(), "\u26A0\uFE0E  Screen capture unavailable: no X display")->trigger();
    itemTitled(item.menu(), "Capture Full Screen")->trigger();  // no hook: nothing happens
    itemTitled(item.menu(), "Quit pelmar")->trigger();
    // The order is compared as well, and the entry without a hook must have left no trace.
    EXPECT_EQ(ran, (std::vector{StatusMenu::Action::captureRegion, StatusMenu::Action::openPrivacySettings,
                                StatusMenu::Action::quitApp}));
}

TEST_F(StatusItemTest, HighlightSwapsTheMark) {
    StatusItem item(hooks);
    // Compares rendered pixels, since two QIcon objects cannot be compared directly. Switching
    // back must give the very same image as at the start.
    const QImage outlined = item.trayIcon()->icon().pixmap(36).toImage();
    item.highlight(true);
    EXPECT_TRUE(item.isHighlighted());
    const QImage filled = item.trayIcon()->icon().pixmap(36).toImage();
    EXPECT_NE(outlined, filled);
    item.highlight(false);
    EXPECT_FALSE(item.isHighlighted());
    EXPECT_EQ(item.trayIcon()->icon().pixmap(36).toImage(), outlined);
}

TEST_F(StatusItemTest, RendersForReview) {
    StatusItem item(hooks);
    permissions.values[Permissions::Kind::screenRecording] = false;
    // Gives the deck entry a shortcut, so the saved picture shows one where the default has none.
    shortcuts.setShortcut(Shortcuts::showDeck, KeyCombo(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier));
    open(item.menu());
    const QPixmap picture = item.menu()->grab();
    EXPECT_GT(picture.width(), 200);
    EXPECT_GT(picture.height(), 200);
    EXPECT_TRUE(picture.save(QString::fromStdString((test::outputDir() / "status-menu.png").string())));
    item.menu()->hide();

    permissions.values[Permissions::Kind::screenRecording] = true;
    open(item.menu());
    EXPECT_TRUE(item.menu()->grab().save(QString::fromStdString((test::outputDir() / "status-menu-granted.png").string())));
    item.menu()->hide();
    // 18 points at a ratio of 4 make 72 pixels, the size in which they are drawn below, so nothing
    // is scaled.
    const QPixmap icons[] = {StatusItem::icon(false).pixmap(QSize(18, 18), 4.0),
                             StatusItem::icon(true).pixmap(QSize(18, 18), 4.0)};
    // On a dark panel (top) and a light one (bottom), outlined and filled.
    QImage strip(QSize(180, 180), QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends the painter before the strip is saved.
        QPainter painter(&strip);
        painter.fillRect(QRect(0, 0, 180, 90), QColor(30, 30, 30));
        painter.fillRect(QRect(0, 90, 180, 90), QColor(235, 235, 235));
        for (int row = 0; row < 2; ++row) {
            // Each quarter is 90 wide, so a 72 pixel icon gets a margin of (90 - 72) / 2 = 9. The
            // second column therefore starts at 90 + 9 = 99.
            painter.drawPixmap(QRect(9, 9 + row * 90, 72, 72), icons[0]);
            painter.drawPixmap(QRect(99, 9 + row * 90, 72, 72), icons[1]);
        }
    }
    EXPECT_TRUE(strip.save(QString::fromStdString((test::outputDir() / "status-icon.png").string())));
}

// ---------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Whether this key press should close the window and so announce it with willClose.
    bool closes;
};

class SettingsWindowKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SettingsWindowKeys, CloseOnEscapeAndCtrlWOnly) {
    const KeyCase& c = GetParam();
    SettingsWindow window;
    QSignalSpy closing(&window, &SettingsWindow::willClose);
    window.show();
    ASSERT_TRUE(window.isVisible());
    // The modifiers must match exactly: Ctrl+W closes the window, while adding Shift, Alt or Super
    // to it does not.
    QTest::keyClick(&window, c.key, c.modifiers);
    EXPECT_EQ(!window.isVisible(), c.closes);
    // Closing is announced once, and a key that is refused announces nothing.
    EXPECT_EQ(closing.count(), c.closes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsWindowKeys,
    ::testing::Values(KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, true},
                      KeyCase{"CtrlW", Qt::Key_W, Qt::ControlModifier, true},
                      KeyCase{"CtrlShiftW", Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false},
                      KeyCase{"CtrlAltW", Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, false},
                      KeyCase{"CtrlSuperW", Qt::Key_W, Qt::ControlModifier | Qt::MetaModifier, false},
                      KeyCase{"PlainW", Qt::Key_W, Qt::NoModifier, false},
                      KeyCase{"CtrlQ", Qt::Key_Q, Qt::ControlModifier, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsSeam, OpensOneWindowWithOneClaim) {
    // Claims are counted for the whole process, so any left by earlier tests are given back first.
    // Otherwise the exact counts below would depend on the test order.
    while (DockPresence::claims() > 0)
        DockPresence::release();
    Settings::show(Settings::Pane::shortcuts);
    // Settings::show returns nothing usable here, so the window is searched for among the
    // top-level widgets. Hidden ones are skipped, because a closed window can linger until it is
    // deleted.
    auto* window = qobject_cast<SettingsWindow*>(QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<SettingsWindow*>(w); s && s->isVisible())
                return s;
        return static_cast<SettingsWindow*>(nullptr);
    }());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Shortcuts"));
    EXPECT_EQ(DockPresence::claims(), 1);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::regular);

    Settings::show(Settings::Pane::general);
    EXPECT_EQ(DockPresence::claims(), 1) << "an open window is only brought forward";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Shortcuts")) << "and keeps its pane";

    QPointer<SettingsWindow> guarded(window);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    // The claim is released during closing itself, while the window is deleted later. That is why
    // the first is checked at once and the second is waited for.
    EXPECT_EQ(DockPresence::claims(), 0);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::accessory);
    EXPECT_TRUE(test::waitUntil([&] { return guarded.isNull(); })) << "the closed window goes away";

    // After a close, a new window is made and opens on the requested pane, unlike the call that
    // found one already open.
    Settings::show(Settings::Pane::about);
    EXPECT_EQ(DockPresence::claims(), 1);
    // topLevelWidgets() returns a list of its own, so closing a window inside the loop does not
    // disturb the iteration.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<SettingsWindow*>(w); s && s->isVisible()) {
            EXPECT_EQ(s->windowTitle(), QStringLiteral("About"));
            s->close();
        }
    EXPECT_EQ(DockPresence::claims(), 0);
}

// ---------------------------------------------------------------------------

class ClearLibrary : public ::testing::Test {
protected:
    // Moves the library into a temporary home for the length of each test, so that clearing it
    // cannot reach the user's own files.
    test::TempHome home;
    void addFiles(int count) {
        for (int i = 0; i < count; ++i)
            test::writeFile(Capture::libraryFolder() / ("shot " + std::to_string(i) + ".png"), "png");
    }
};

TEST_F(ClearLibrary, AnEmptyLibraryAsksNothing) {
    QSignalSpy cleared(&FolderPicker::shared(), &FolderPicker::libraryCleared);
    bool asked = false;
    // A box would block in its own event loop, where this timer would fire and set the flag. As
    // none opens, the timer is still waiting at the end and has to be deleted, or it could answer
    // a box in a later test.
    QPointer<QTimer> answerer = answerNextMessageBox("Cancel", [&](QMessageBox*) { asked = true; });
    FolderPicker::shared().clearLibrary();  // returns at once: no box runs
    EXPECT_FALSE(asked);
    EXPECT_EQ(cleared.count(), 0);
    delete answerer.data();
}

TEST_F(ClearLibrary, CancelKeepsEverythingAndMoveToTrashClears) {
    addFiles(2);
    QSignalSpy cleared(&FolderPicker::shared(), &FolderPicker::libraryCleared);
    QString text, informative;
    // The lambda writes to local variables by reference. That works because the box is answered
    // before clearLibrary() returns.
    answerNextMessageBox("Cancel", [&](QMessageBox* box) {
        text = box->text();
        informative = box->informativeText();
    });
    FolderPicker::shared().clearLibrary();
    EXPECT_EQ(text, QStringLiteral("Clear all files?"));
    EXPECT_EQ(informative, FolderPicker::clearPromptText(2));
    // Cancelling must leave both files and send no signal, so that listeners do not refresh for
    // nothing.
    EXPECT_EQ(Capture::libraryCount(), 2);
    EXPECT_EQ(cleared.count(), 0);

    answerNextMessageBox("Move to Trash");
    FolderPicker::shared().clearLibrary();
    EXPECT_EQ(Capture::libraryCount(), 0);
    // The spy has been counting since before the cancelled attempt, so 1 means that only the
    // confirmed one was announced.
    EXPECT_EQ(cleared.count(), 1);
}

TEST(FolderPickerText, OneFileIsSingular) {
    // Both the number and the noun depend on the count. The start and the end are checked
    // separately, so the words between them may change.
    EXPECT_TRUE(FolderPicker::clearPromptText(1).startsWith("1 file will be moved to the Trash. This is everything"));
    EXPECT_TRUE(FolderPicker::clearPromptText(2).startsWith("2 files will be moved to the Trash."));
    EXPECT_TRUE(FolderPicker::clearPromptText(1).endsWith("the only copy of anything you have not saved elsewhere."));
}

TEST(UpdaterCheck, SaysWhereUpdatesComeFrom) {
    QString shown;
    // The text is copied while the box is open, since the box may be gone once checkForUpdates()
    // returns.
    answerNextMessageBox("OK", [&](QMessageBox* box) { shown = box->informativeText(); });
    Updater::checkForUpdates();
    EXPECT_EQ(shown, Updater::message());
    EXPECT_TRUE(shown.contains("package manager"));
}

}  // namespace
}  // namespace pelmar
