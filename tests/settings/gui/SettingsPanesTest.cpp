// The settings window's view and panes, offscreen: what each control reads
// and writes, the services it calls, pictures of the five panes and of the
// shortcut chips.
#include "design/Accessibility.h"
#include "design/FloatingPanel.h"
#include "design/GridGround.h"
#include "design/SwitchToggle.h"
#include "design/Segmented.h"
#include "design/core/Typeface.h"
#include "platform/PointerPresses.h"
#include "platform/Screens.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsPresenter.h"
#include "settings/SettingsTestSupport.h"
#include "settings/SettingsView.h"
#include "settings/core/AppVersion.h"
#include "settings/ShortcutChip.h"
#include "settings/ShortcutItem.h"
#include "shell/CornerDeck.h"
#include "shell/StatusItem.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/CompressionServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Counts the two sync calls, so a test can tell that a switch reached its service exactly once.
// The other calls do nothing.
struct CountingCompression final : CompressionServices {
    void syncClipboardOptimizer() override { ++clipboardSyncs; }
    void syncSystemCaptureWatcher() override { ++watcherSyncs; }
    void purgeOldOriginals() override {}
    void optimizeClipboard(CompressionLevel) override {}
    int clipboardSyncs = 0;
    int watcherSyncs = 0;
};

// Hands out a plain object as the watch and drops the callback, so callers hold a valid handle but
// no press is ever reported.
struct NoPresses final : PointerPresses {
    std::unique_ptr<QObject> watch(std::function<void()>) override { return std::make_unique<QObject>(); }
};

// Where the desktop would open links and folders.
class UrlLog : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls the handler by its name, so this has to stay a slot called open with
    // one QUrl argument. That is also why the class needs Q_OBJECT and the moc include at the end.
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

// Fixture that puts fakes behind the services the panes reach for. The installed pointers refer to
// members, so TearDown must withdraw them before the members are destroyed.
class SettingsPanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        // The lower 40 of the 1080 pixels are left out of the available area, as a desktop panel
        // would take them.
        main.availableGeometry = QRect(0, 0, 1920, 1040);
        screens_.screens = {main};
        Screens::install(&screens_);
        PointerPresses::install(&presses_);
        CompressionServices::install(&compression_);
        // The services are functions asked at the moment of use, so a test may create deck_ after
        // SetUp and the panes still find it. Until then they get null.
        SettingsPanes::setServices({[this] { return &tray_; }, [this] { return deck_.get(); }});
        // From here on, file and https links end in opened_ and start no program on the machine
        // running the tests.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened_, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The services go before the deck, so nothing can ask for a deck that is being destroyed.
        SettingsPanes::setServices({});
        deck_.reset();
        // Objects queued with deleteLater are deleted now, while the fakes they may still use are
        // installed. Left queued, they could run their destructors after the fakes are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CompressionServices::install(nullptr);
        PointerPresses::install(nullptr);
        Screens::install(nullptr);
    }

    // The switch of the row titled `title` in the shown pane.
    static SwitchToggle* toggle(SettingsView& view, const QString& title) {
        // Matched by accessible name, because a switch carries no text of its own. The comparison
        // is exact, and an unknown title gives null.
        for (SwitchToggle* t : view.paneView()->findChildren<SwitchToggle*>())
            if (t->accessibleName() == title)
                return t;
        return nullptr;
    }
    // Finds a button by its visible text, exact to the character, including the ellipsis in a
    // title such as "Clear…". Null when the pane has none.
    static QAbstractButton* button(SettingsView& view, const QString& title) {
        for (QAbstractButton* b : view.paneView()->findChildren<QAbstractButton*>())
            if (b->text() == title)
                return b;
        return nullptr;
    }
    static QStringList texts(QWidget* pane) {
        QStringList list;
        // Hidden labels are included, since findChildren does not look at visibility.
        for (QLabel* label : pane->findChildren<QLabel*>())
            list << label->text();
        return list;
    }

    // Answers the next modal box with the button titled `answer`.
    void answerNextBox(const QString& answer) {
        // A modal box blocks the click that opens it, so the answer has to be queued before that
        // click. The zero timer then fires inside the box's own event loop, and if no box is
        // active yet it queues itself again.
        QTimer::singleShot(0, [answer, this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                answerNextBox(answer);  // not up yet
                return;
            }
            // Kept before the button is pressed, because the press closes the box and the test can
            // only look at it afterwards.
            boxText_ = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer)
                    b->click();
        });
    }

    test::ShortcutWorld world_;
    FakeScreens screens_;
    NoPresses presses_;
    CountingCompression compression_;
    // Built with empty hooks: the tests look only at its visibility, not at what its menu does.
    StatusItem tray_{StatusMenu::Hooks{}};
    // Stays null unless a test needs a deck, and is released in TearDown ahead of the fakes.
    std::unique_ptr<CornerDeck> deck_;
    UrlLog opened_;
    QString boxText_;
};

TEST_F(SettingsPanesTest, GoldenPanes) {
    const std::vector<Settings::Snapshot> snapshots = Settings::snapshots();
    ASSERT_EQ(snapshots.size(), 5u);
    QStringList names;
    for (const Settings::Snapshot& shot : snapshots) {
        names << shot.name;
        // Zero means that building a pane counts as no write, even though it reads its values.
        EXPECT_EQ(shot.view->revision(), 0);
        EXPECT_EQ(shot.view->size(), QSize(800, 580));
        shot.view->show();
        QCoreApplication::processEvents();  // the scroll area settles on its content
        QImage image(shot.view->size(), QImage::Format_ARGB32_Premultiplied);
        shot.view->render(&image);
        EXPECT_EQ(test::compareGolden(image, "tests/settings/gui/golden", shot.name.toStdString()), "");
    }
    // Checked after the loop, so each picture is compared even if a name or the order is wrong.
    EXPECT_EQ(names, (QStringList{"settings-general", "settings-shortcuts", "settings-compression", "settings-library",
                                  "settings-about"}));
}

TEST_F(SettingsPanesTest, GoldenChips) {
    GridGround sheet(40);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // This shortcut has no default combination, so without a value here it would be unbound. F12
    // goes in without a modifier.
    world_.shortcuts().setShortcut(Shortcuts::showDeck, KeyCombo{Qt::Key_F12, {}});
    auto* caps = new ShortcutChip(ShortcutItem::capture()[0], QStringLiteral("Record shortcut"), &sheet);
    auto* wide = new ShortcutChip(ShortcutItem::tools()[1], QStringLiteral("Record shortcut"), &sheet);
    auto* listening = new ShortcutChip(ShortcutItem::capture()[1], QStringLiteral("Record shortcut"), &sheet);
    auto* hovered = new ShortcutChip(ShortcutItem::compression()[0], QStringLiteral("Record shortcut"), &sheet);
    world_.shortcuts().setShortcut(Shortcuts::scrollCapture, std::nullopt);
    auto* empty = new ShortcutChip(ShortcutItem::capture()[2], QStringLiteral("Record"), &sheet);
    for (QWidget* chip : {caps, wide, listening, hovered, empty})
        column->addWidget(chip, 0, Qt::AlignLeft);
    // A hand-made enter event gives the hover look without moving a real pointer, which the
    // offscreen platform could not do reliably.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(hovered->mainButton(), &enter);
    // Recording starts through the shared recorder by shortcut name, not by a press, and the chip
    // that shows this shortcut follows.
    ShortcutRecording::shared().toggle(QStringLiteral("captureScreen"));
    EXPECT_EQ(listening->look(), ShortcutChip::Look::listening);
    EXPECT_EQ(empty->look(), ShortcutChip::Look::empty);
    // Asked relative to the chip, because the sheet is not shown yet: isVisible() would be false
    // here whatever the chip had decided.
    EXPECT_FALSE(empty->clearButton()->isVisibleTo(empty));
    // The width is fixed and only the height follows the layout, so the picture keeps its size
    // when chips change width.
    sheet.resize(260, sheet.sizeHint().height());
    sheet.show();
    QImage image(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
    // Twice the pixels with a ratio of 2 keeps the layout and doubles the detail: 260 wide becomes
    // 520 pixels. The ratio must be set before rendering, or the sheet would fill only a quarter
    // of the image.
    image.setDevicePixelRatio(2);
    sheet.render(&image);
    EXPECT_EQ(test::compareGolden(image, "tests/settings/gui/golden", "shortcut-chips"), "");
    // The recorder is shared by the whole process, so leaving it listening would carry over into
    // the next test.
    ShortcutRecording::shared().stop();
}

TEST_F(SettingsPanesTest, ChipsClickToRecordMoveAndClear) {
    ShortcutChip first(ShortcutItem::capture()[0], QStringLiteral("Record shortcut"));
    ShortcutChip second(ShortcutItem::capture()[1], QStringLiteral("Record shortcut"));
    EXPECT_EQ(first.look(), ShortcutChip::Look::keyCaps);
    EXPECT_EQ(first.mainButton()->accessibleName(), QStringLiteral("Change shortcut for Capture region"));
    EXPECT_EQ(first.clearButton()->accessibleName(), QStringLiteral("Clear shortcut for Capture region"));
    first.mainButton()->click();
    EXPECT_EQ(first.look(), ShortcutChip::Look::listening);
    // There is one recorder for all chips, so starting on the second ends the first, which goes
    // back to its old keys unchanged.
    second.mainButton()->click();
    EXPECT_EQ(first.look(), ShortcutChip::Look::keyCaps);
    EXPECT_EQ(second.look(), ShortcutChip::Look::listening);
    // A second press on the listening chip cancels: the binding stays and nothing listens any
    // more.
    second.mainButton()->click();
    EXPECT_EQ(second.look(), ShortcutChip::Look::keyCaps);
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    // The clear button removes the binding at once, also while another chip listens.
    second.mainButton()->click();
    // Pressed on the first chip while the second listens, so one press both ends that recording
    // and unbinds the first shortcut.
    first.clearButton()->click();
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    EXPECT_EQ(first.look(), ShortcutChip::Look::empty);
    // A cleared shortcut reads back as false under its own name, which keeps the cleared choice in
    // the settings.
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("captureRegion")), false);
}

TEST_F(SettingsPanesTest, GeneralSwitchesWriteAndReadBack) {
    SettingsView view(Settings::Pane::general);
    SwitchToggle* shutter = toggle(view, QStringLiteral("Play a shutter sound"));
    SwitchToggle* tray = toggle(view, QStringLiteral("Show in system tray"));
    SwitchToggle* card = toggle(view, QStringLiteral("Show the card after each capture"));
    ASSERT_TRUE(shutter && tray && card);
    EXPECT_FALSE(shutter->isChecked());
    EXPECT_TRUE(tray->isChecked());
    EXPECT_TRUE(card->isChecked());
    shutter->click();
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("playsShutterSound")), true);
    // One press, one write, one step of the revision.
    EXPECT_EQ(view.revision(), 1);
    // The icon is made visible by hand first, so that the next press has something to take away.
    tray_.setVisible(true);
    tray->click();
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("showsMenuBarIcon")), false);
    EXPECT_FALSE(tray_.isVisible()) << "the tray icon goes at once";
    tray->click();
    EXPECT_TRUE(tray_.isVisible());
    // A value changed elsewhere shows at the next write.
    (void)world_.defaults().set(QStringLiteral("showsCaptureCard"), false);
    // Pressed only to cause a write: the pane then reads its values again, and the card switch
    // picks up the value stored behind its back.
    shutter->click();
    EXPECT_FALSE(card->isChecked());
}

TEST_F(SettingsPanesTest, ARefusedLoginItemEndsWithTheSwitchOff) {
    // The autostart folder is a file: the entry cannot be written.
    test::writeFile(fs::path(qgetenv("XDG_CONFIG_HOME").toStdString()) / "autostart", "not a folder");
    SettingsView view(Settings::Pane::general);
    SwitchToggle* login = toggle(view, QStringLiteral("Open pelmar at login"));
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->isChecked());
    // Must be queued before the click, which does not return until the box is closed.
    answerNextBox(QStringLiteral("OK"));
    login->click();
    EXPECT_EQ(boxText_, QStringLiteral("Could not change the login item"));
    // The switch ends on what the login item really is, not on what was pressed.
    EXPECT_FALSE(login->isChecked());
}

TEST_F(SettingsPanesTest, CompressionLevelAndSwitches) {
    (void)world_.defaults().set(QStringLiteral("compressionLevel"), qint64(7));
    SettingsView view(Settings::Pane::compression);
    auto* level = view.paneView()->findChild<Segmented*>();
    ASSERT_TRUE(level);
    // The stored 7 matches no level, so the pane falls back to the middle one, index 1, and shows
    // its description.
    EXPECT_EQ(level->selection(), 1);
    EXPECT_TRUE(texts(view.paneView()).contains(QStringLiteral("Images up to 2560 px, video at 1080p. Good for sharing.")));
    // The view is never shown, so no layout has sized the control yet. It needs its size before
    // segmentRects() gives places that can be clicked.
    level->resize(level->sizeHint());
    QTest::mouseClick(level, Qt::LeftButton, {}, level->segmentRects()[2].center().toPoint());
    EXPECT_EQ(world_.defaults().integer(QStringLiteral("compressionLevel")), 2);
    // The labels are collected again after the click, since the description changes with the
    // level.
    EXPECT_TRUE(texts(view.paneView()).contains(QStringLiteral("Images up to 1600 px, video at 720p. Smallest files.")));

    SwitchToggle* onCopy = toggle(view, QStringLiteral("When I copy a screenshot"));
    ASSERT_TRUE(onCopy);
    EXPECT_TRUE(onCopy->isChecked()) << "absent reads as on";
    onCopy->click();
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("compressOnCopy")), false);

    toggle(view, QStringLiteral("Any image I copy"))->click();
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("optimiseClipboard")), true);
    // Still one in total after the level and the copy switch were used, so those two do not touch
    // the clipboard service.
    EXPECT_EQ(compression_.clipboardSyncs, 1);
    toggle(view, QStringLiteral("Desktop screenshots and recordings"))->click();
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("optimiseSystemCaptures")), true);
    // Only this switch reaches the watcher: the clipboard switch before it left the count at zero.
    EXPECT_EQ(compression_.watcherSyncs, 1);
    toggle(view, QStringLiteral("My captures"))->click();
    EXPECT_EQ(world_.defaults().boolean(QStringLiteral("autoCompressScreenshots")), true);
}

TEST_F(SettingsPanesTest, LibraryRowsOpenTheFolderAndToggleTheGallery) {
    // Created before the gallery button is pressed. The pane gets it through the function given in
    // SetUp.
    deck_ = std::make_unique<CornerDeck>();
    SettingsView view(Settings::Pane::library);
    const QStringList shown = texts(view.paneView());
    EXPECT_TRUE(shown.contains(QStringLiteral("pelmar")));
    EXPECT_TRUE(shown.contains(QStringLiteral("~/Pictures/pelmar")));
    button(view, QStringLiteral("Show in Folder"))->click();
    // An ASSERT, because the next line indexes the list and would go out of range if nothing had
    // been opened.
    ASSERT_EQ(opened_.urls.size(), 1);
    EXPECT_EQ(opened_.urls[0], QUrl::fromLocalFile(QString::fromStdString(Capture::libraryFolder().string())));

    QAbstractButton* open = button(view, QStringLiteral("Open"));
    open->click();
    EXPECT_TRUE(deck_->gallery());
    open->click();
    // The same button closes the gallery, but closing takes a while, so the deck is polled for up
    // to three seconds.
    EXPECT_TRUE(test::waitUntil([&] { return !deck_->gallery(); }, std::chrono::seconds(3)));
}

TEST_F(SettingsPanesTest, ClearThenCancelKeepsEveryFile) {
    const fs::path folder = Capture::libraryFolder();
    // Real files in the library folder, so that a deletion despite Cancel would show on disk.
    for (int i = 0; i < 3; ++i)
        test::writeFile(folder / ("shot " + std::to_string(i) + ".png"), "png");
    SettingsView view(Settings::Pane::library);
    answerNextBox(QStringLiteral("Cancel"));
    button(view, QStringLiteral("Clear…"))->click();
    EXPECT_EQ(boxText_, QStringLiteral("Clear all files?"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fs::exists(folder / ("shot " + std::to_string(i) + ".png")));
    // The revision rises after the box even when nothing was removed, so it counts finished
    // actions and not only real changes.
    EXPECT_EQ(view.revision(), 1);
}

TEST_F(SettingsPanesTest, AboutHasNoFeedbackRowWithoutALink) {
    SettingsView view(Settings::Pane::about);
    // The whole list is compared, so any added label fails here, not only a feedback row.
    EXPECT_EQ(texts(view.paneView()), (QStringList{QStringLiteral("pelmar ") + Settings::appVersion()}));
    EXPECT_FALSE(texts(view.paneView()).contains(QStringLiteral("FEEDBACK")));
}

TEST_F(SettingsPanesTest, SidebarSwitchesToANewPaneViewAndStopsRecording) {
    SettingsView view(Settings::Pane::shortcuts);
    view.show();
    // A guarded pointer that turns null when the pane is deleted, so the check below never touches
    // freed memory.
    QPointer<QWidget> old = view.paneView();
    ShortcutRecording::shared().toggle(QStringLiteral("captureRegion"));
    view.sidebarButton(Settings::Pane::library)->click();
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    EXPECT_EQ(view.pane(), Settings::Pane::library);
    EXPECT_EQ(view.paneView()->objectName(), QStringLiteral("library"));
    EXPECT_TRUE(Accessibility::isSelected(view.sidebarButton(Settings::Pane::library)));
    EXPECT_FALSE(Accessibility::isSelected(view.sidebarButton(Settings::Pane::shortcuts)));
    // No events run between the press and this check, so the old pane has to be deleted during the
    // press itself. A deleteLater would still leave it alive here.
    EXPECT_TRUE(old.isNull()) << "the old pane's controls are not reused";
    EXPECT_TRUE(view.isSwitching());
    EXPECT_TRUE(test::waitUntil([&] { return !view.isSwitching(); }, std::chrono::seconds(2)));
    view.sidebarButton(Settings::Pane::about)->click();
    EXPECT_EQ(view.pane(), Settings::Pane::about);
    // Hiding the view ends a recording too.
    ShortcutRecording::shared().toggle(QStringLiteral("captureRegion"));
    // Global shortcuts are off while a chip records, so a view hidden during a recording must end
    // it, or they would stay off with no chip in sight.
    view.hide();
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    EXPECT_TRUE(world_.shortcuts().allEnabled());
}

}  // namespace
}  // namespace pelmar

#include "SettingsPanesTest.moc"
