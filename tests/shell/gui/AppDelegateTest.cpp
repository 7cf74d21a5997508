// Start-up, migrations, launch requests and capture delivery of the tray
// application, driven through fake stores and fake neighbouring services.
#include "design/Toast.h"
#include "platform/core/Defaults.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/Permissions.h"
#include "recording-model/core/RecordingSession.h"
#include "shell/AppDelegate.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/CompressionServices.h"
#include "shell/core/FileWork.h"
#include "shell/EditorBridge.h"
#include "shell/LiveAnnotate.h"
#include "shell/NoTrayNotice.h"
#include "shell/Onboarding.h"
#include "shell/RecordingFlow.h"
#include "shell/core/RecordingPackages.h"
#include "shell/Settings.h"
#include "shell/ShelfBridge.h"
#include "shell/Shortcuts.h"
#include "shell/ShotCard.h"
#include "shell/StatusItem.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

using Log = std::vector<std::string>;

const KeyCombo ctrlShift(int key) { return KeyCombo(key, Qt::ControlModifier | Qt::ShiftModifier); }

// ---- fake neighbours, all writing into one log ---------------------------

struct FakeRecordings final : RecordingPackages {
    explicit FakeRecordings(Log& log) : log(log) {}
    // The suffixes appear only when something is out of place: a folder other than the library, or
    // a call made before the delegate is shared and has its tray icon. A plain "migrateLegacy" in
    // an expected log therefore proves the folder and the order too. The failures returned are
    // those the test has put into the field.
    std::vector<LegacyRecordingFailure> migrateLegacy(const fs::path& library) override {
        const AppDelegate* delegate = AppDelegate::shared();
        log.push_back("migrateLegacy" + std::string(library == Capture::libraryFolder() ? "" : " elsewhere") +
                      (delegate && delegate->statusItem() ? "" : " (no status item)"));
        return failures;
    }
    // Matches `unreadable` by file name alone, whatever the folder, and never looks inside the
    // package. The tests expect packages to be read off the GUI thread, so this writes nothing to
    // the log, which has no lock, and `unreadable` has to be filled before a package is opened.
    std::expected<std::shared_ptr<const RecordingSession>, QString> load(const fs::path& package) override {
        if (unreadable.count(package.filename().string()))
            return std::unexpected(QStringLiteral("The recording is damaged."));
        return std::make_shared<const RecordingSession>(RecordingSession{.packageURL = package});
    }
    std::unique_ptr<VideoRenderer> makeRenderer() override { return std::make_unique<VideoRenderer>(); }
    void openEditor(std::shared_ptr<const RecordingSession> session, std::unique_ptr<VideoRenderer> renderer) override {
        // An editor opened before start-up has ended is marked in the log, so it fails a
        // comparison with the plain entry.
        const AppDelegate* delegate = AppDelegate::shared();
        log.push_back("editor " + session->folder().filename().string() +
                      (delegate && delegate->isLaunched() ? "" : " (before launch)"));
        // The address is noted before the move below, after which renderer.get() would be null.
        renderers.insert(renderer.get());
        keep.push_back(std::move(renderer));
    }
    Log& log;
    std::vector<LegacyRecordingFailure> failures;
    std::set<std::string> unreadable;
    std::set<const VideoRenderer*> renderers;
    // Keeps the renderers alive until the fixture goes. If one were freed, the next could get the
    // same address and the set would count two renderers as one.
    std::vector<std::unique_ptr<VideoRenderer>> keep;
};

struct FakeCompression final : CompressionServices {
    FakeCompression(Log& log, const FakeHotKeys& keys) : log(log), keys(keys) {}
    // Marks the entry when the tray icon is missing or no hot key has been grabbed yet. An
    // unmarked "clipboard.sync" thus shows that both steps came first.
    void syncClipboardOptimizer() override {
        const AppDelegate* delegate = AppDelegate::shared();
        log.push_back("clipboard.sync" + std::string(delegate && delegate->statusItem() ? "" : " (no status item)") +
                      (keys.grabbed.empty() ? " (no hot keys)" : ""));
    }
    void syncSystemCaptureWatcher() override { log.push_back("watcher.sync"); }
    void purgeOldOriginals() override { log.push_back("purge"); }
    bool optimizesClipboard() const override { return true; }
    // Any level other than strong and light is logged as balanced.
    void optimizeClipboard(CompressionLevel level) override {
        log.push_back(level == CompressionLevel::strong ? "optimize strong"
                      : level == CompressionLevel::light ? "optimize light"
                                                         : "optimize balanced");
    }
    Log& log;
    const FakeHotKeys& keys;
};

struct FakeShelfBridge final : ShelfBridge {
    // Making and starting a watcher are logged apart, so a test sees that both happened and in
    // which order.
    struct Watcher final : DragWatcher {
        explicit Watcher(Log& log) : log(log) {}
        void start() override { log.push_back("dragWatcher.start"); }
        Log& log;
    };
    explicit FakeShelfBridge(Log& log) : log(log) {}
    std::unique_ptr<NotchShelf> makeNotchShelf() override {
        log.push_back("notch");
        // A null shelf is the answer for a machine without a notched screen; the delegate's
        // notch() is then expected to be null as well.
        return nullptr;
    }
    std::unique_ptr<DragWatcher> makeDragWatcher() override {
        log.push_back("dragWatcher.make");
        return std::make_unique<Watcher>(log);
    }
    void prewarmDropTile() override { log.push_back("dropTile.prewarm"); }
    void showDropTile() override {
        log.push_back("dropTile.show");
        showing = true;
    }
    bool isDropTileShowing() const override { return showing; }
    void hideDropTile() override {
        log.push_back("dropTile.hide");
        showing = false;
    }
    Log& log;
    // Follows the show and hide calls, so isDropTileShowing() answers the delegate as a real tile
    // would.
    bool showing = false;
};

struct FakeAnnotate final : LiveAnnotate {
    explicit FakeAnnotate(Log& log) : log(log) {}
    // The answer changes with start() and stop(), which lets a test press the same shortcut twice
    // and see first a start and then a stop.
    bool isActive() const override { return active; }
    void start() override {
        log.push_back("annotate.start");
        active = true;
    }
    void stop() override {
        log.push_back("annotate.stop");
        active = false;
    }
    Log& log;
    bool active = false;
};

struct FakeFlow final : RecordingFlow {
    explicit FakeFlow(Log& log) : log(log) {}
    // Stays idle even after toggle(), so each press of the record shortcut meets the same state.
    Phase phase() const override { return Phase::idle; }
    void toggle() override { log.push_back("record.toggle"); }
    Log& log;
};

struct FakeSettings final : Settings::Presenter {
    explicit FakeSettings(Log& log) : log(log) {}
    void show(Settings::Pane pane) override { log.push_back("settings " + Settings::paneName(pane).toStdString()); }
    Log& log;
};

struct FakeOnboarding final : Onboarding::Presenter {
    explicit FakeOnboarding(Log& log) : log(log) {}
    void show() override { log.push_back("onboarding"); }
    Log& log;
};

struct FakeEditor final : EditorBridge {
    explicit FakeEditor(Log& log) : log(log) {}
    void open(const QImage& image, const fs::path& file) override {
        // A null image is marked, so an editor opened without its picture does not pass for a good
        // one.
        log.push_back("screenshot editor " + file.filename().string() + (image.isNull() ? " (no image)" : ""));
    }
    Log& log;
};

struct FakeEngine final : CompressionEngine {
    explicit FakeEngine(Log& log) : log(log) {}
    void compressInPlace(const fs::path& file) override { log.push_back("autoCompress " + file.filename().string()); }
    void compressForCopy(const fs::path&) override {}
    Log& log;
};

// Catches what would go to the desktop's default application.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt finds the slot by the name "open" through the meta-object. This is why the class needs
    // Q_OBJECT, the slots section and the .moc include at the end of the file. Only "file" URLs
    // are caught.
    explicit UrlCatcher(Log& log) : log(log) { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, later "file" URLs would still be directed at an object that no longer exists.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public slots:
    void open(const QUrl& url) { log.push_back("default app " + url.fileName().toStdString()); }

private:
    Log& log;
};

QImage picture(int w = 120, int h = 80, QColor color = QColor(40, 120, 200)) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Goes by the extension alone, so a FIFO or a broken file named .png is listed too. The iterator
// throws when the library is not a folder, and its order is unspecified: use front() only after
// checking that there is exactly one file.
std::vector<fs::path> libraryPngs() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Capture::libraryFolder()))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    return files;
}

class AppDelegateTest : public ::testing::Test {
protected:
    // Puts the fakes in place as process-wide services. The body runs after the members are
    // constructed, so each install() receives a finished object. No delegate is made here, which
    // leaves a test free to change settings, permissions or services before start-up.
    AppDelegateTest() {
        Defaults::install(&defaults);
        GlobalShortcuts::install(&shortcuts);
        Permissions::install(&permissions);
        RecordingPackages::install(&recordings);
        CompressionServices::install(&compression);
        ShelfBridge::install(&shelf);
        LiveAnnotate::install(&annotate);
        RecordingFlow::install(&flow);
        Settings::install(&settings);
        Onboarding::install(&onboarding);
        EditorBridge::install(&editor);
        CompressionEngine::install(&engine);
        // Claims that a tray exists, so results do not depend on the desktop the tests run on.
        // Tests of the missing tray replace this before they launch.
        StatusItem::setTrayQuery([] { return true; });
        // The three callbacks are the alert, the question and the shutter sound, in this order. An
        // alert gets " | " and its second sentence only when there is one. The question is always
        // answered with true, so a test of a refusal would have to set its own callbacks.
        AppDelegate::setFeedback({
            [this](const QString& message, const QString& informative) {
                log.push_back("alert " + message.toStdString() +
                              (informative.isEmpty() ? "" : " | " + informative.toStdString()));
            },
            [this](const QString& message, const QString& informative) {
                log.push_back("ask " + message.toStdString() + " | " + informative.toStdString());
                return true;
            },
            [this] { log.push_back("shutter"); },
        });
    }
    // The order matters. File work is drained first, since a running read may still hand its
    // result to the delegate. The delegate then goes while the services it uses are still
    // installed, and these are taken out in reverse order. The fakes themselves are members and
    // die only after this body, so no installed pointer outlives its object.
    ~AppDelegateTest() override {
        finishFileWork();
        delegate.reset();
        // Cards are listed by ShotCard, not owned by the fixture. They are closed while the
        // settings and the compression engine are still installed.
        for (ShotCard* card : ShotCard::open()) card->closeCard();
        AppDelegate::setFeedback({});
        // Deleting null does nothing, so tests that never brought up the notice need no check
        // here.
        delete NoTrayNotice::current();
        StatusItem::setTrayQuery({});
        CompressionEngine::install(nullptr);
        EditorBridge::install(nullptr);
        Onboarding::install(nullptr);
        Settings::install(nullptr);
        RecordingFlow::install(nullptr);
        LiveAnnotate::install(nullptr);
        ShelfBridge::install(nullptr);
        CompressionServices::install(nullptr);
        RecordingPackages::install(nullptr);
        Permissions::install(nullptr);
        GlobalShortcuts::install(nullptr);
        Defaults::install(nullptr);
    }

    // Can be called again in one test to act as a restart: settings, library and fakes stay, only
    // the delegate is new. Relative package paths in the arguments are read against the temporary
    // home.
    void launch(std::vector<std::string> args = {"pelmar"}) {
        // The new delegate is constructed before the assignment destroys the previous one.
        // Clearing the log comes after both, so nothing the old one logs while it goes is taken
        // for start-up.
        delegate = std::make_unique<AppDelegate>();
        log.clear();
        finishLaunching(LaunchRequest::read(args, home.path()));
    }
    // Start-up with the steps that wait for the event loop (the shelf's parts).
    void finishLaunching(const LaunchRequest& request) {
        delegate->applicationDidFinishLaunching(request);
        // Delivers only the calls queued for the delegate. Timers and the events of other objects
        // wait until a test runs the event loop.
        QCoreApplication::sendPostedEvents(delegate.get(), QEvent::MetaCall);
    }
    // A launch as on a machine that has been through onboarding.
    void launchSettled(std::vector<std::string> args = {"pelmar"}) {
        // If storing fails, ASSERT leaves only this helper: the launch is skipped, but the test
        // body goes on.
        ASSERT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
        launch(std::move(args));
    }
    // The folder stays empty, as FakeRecordings::load looks only at its name. It lies outside the
    // library, so it does not show up among the library's files.
    fs::path package(const std::string& name) {
        const fs::path path = home / "Movies" / name;
        fs::create_directories(path);
        return path;
    }
    // Lets every file read end and hand its result over.
    static void finishFileWork() {
        // Waiting for the workers is not enough, because their results reach the GUI thread as
        // events. Several rounds are run so that an event which posts another one is followed
        // through.
        EXPECT_TRUE(FileWork::waitForDone(60000));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    bool has(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

    // The order of declaration matters. The home comes before the settings file inside it, the log
    // before the fakes that refer to it, and the settings and keys before the shortcuts built on
    // them. Destruction runs the other way, so the delegate would go first and the home goes last.
    test::TempHome home;
    Log log;
    Defaults defaults{home / ".config/pelmar/defaults.json"};
    FakeHotKeys keys;
    GlobalShortcuts shortcuts{defaults, keys};
    FakePermissions permissions;
    FakeRecordings recordings{log};
    FakeCompression compression{log, keys};
    FakeShelfBridge shelf{log};
    FakeAnnotate annotate{log};
    FakeFlow flow{log};
    FakeSettings settings{log};
    FakeOnboarding onboarding{log};
    FakeEditor editor{log};
    FakeEngine engine{log};
    std::unique_ptr<AppDelegate> delegate;
};

// ---- start-up -------------------------------------------------------------

TEST_F(AppDelegateTest, StartUpRunsItsStepsInOrder) {
    delegate = std::make_unique<AppDelegate>();
    EXPECT_EQ(AppDelegate::shared(), nullptr) << "made, not yet launched";
    EXPECT_FALSE(defaults.file().has_filename() && fs::exists(defaults.file())) << "the constructor stores nothing";

    const fs::path first = package("First.pelmarproj");
    delegate->open({first});
    // Before start-up, open() only queues the paths; nothing is read yet.
    EXPECT_EQ(delegate->pendingOpens(), std::vector<fs::path>{first});
    EXPECT_TRUE(log.empty()) << "packages wait for the end of start-up";

    // Called directly, because launch() would make a new delegate and lose the queued package. The
    // flags are given as annotate, then settings, yet the log below has settings first: they act
    // in a fixed order, not in that of the command line.
    delegate->applicationDidFinishLaunching(
        LaunchRequest::read({"pelmar", "--annotate", "--settings"}, home.path()));
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
    // This also runs the event loop, which carries out the deferred purge and the shelf's steps.
    // Without it the log would end at "onboarding".
    finishFileWork();  // packages are read off the GUI thread
    // The tray icon comes before the migrations; the purge of old originals
    // and the shelf's parts, the drag watcher made among them, wait for the
    // event loop.
    EXPECT_EQ(log, (Log{"migrateLegacy", "settings shortcuts", "annotate.start", "clipboard.sync", "watcher.sync",
                        "onboarding", "purge", "notch", "dragWatcher.make", "dragWatcher.start", "dropTile.prewarm",
                        "editor First.pelmarproj"}));
    EXPECT_TRUE(delegate->isLaunched());
    EXPECT_TRUE(delegate->pendingOpens().empty());
    EXPECT_NE(delegate->statusItem(), nullptr);
    EXPECT_NE(delegate->deck(), nullptr);
    EXPECT_EQ(delegate->notch(), nullptr) << "no notched screen";
    // The fake presenter only logs, so it is the delegate that stored the flag.
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboardingDone")), true);

    // A second call changes nothing.
    log.clear();
    delegate->applicationDidFinishLaunching({});
    EXPECT_TRUE(log.empty());
}

TEST_F(AppDelegateTest, OnboardingFlagMarksOnboardingDone) {
    // Nothing is stored yet, so both the flag and the first-start step have cause to show the
    // window. That is why the entries are counted.
    launch({"pelmar", "--onboarding"});
    EXPECT_EQ(std::count(log.begin(), log.end(), "onboarding"), 1) << "shown by the flag, not again at the end";
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboardingDone")), true);
}

TEST_F(AppDelegateTest, AfterOnboardingTheScreenPermissionIsChecked) {
    launchSettled();
    EXPECT_FALSE(has("onboarding"));
    // rfind() with position 0 can match only at the start, which makes it a test for the prefix
    // "ask ". An entry with these words further in would not count.
    for (const std::string& entry : log) EXPECT_NE(entry.rfind("ask ", 0), 0u) << "granted: no question";

    permissions.values[Permissions::Kind::screenRecording] = false;
    // launch() is enough here: onboardingDone is still stored from the first launch, so this start
    // asks about the permission instead of showing onboarding.
    launch();
    const auto asked = std::find(log.begin(), log.end(), "ask pelmar cannot capture the screen | " +
                                     Capture::describe(Capture::Failure::noAccess).toStdString());
    // Has to be fatal, since stepping past end() on the next line would be undefined.
    ASSERT_NE(asked, log.end());
    EXPECT_EQ(std::next(asked), std::find(log.begin(), log.end(), "notch")) << "asked from the loop, before the shelf's parts";
    EXPECT_TRUE(delegate->isLaunched()) << "start-up goes on whatever the answer";
}

// ---- shortcut migrations --------------------------------------------------

struct MigrationCase {
    const char* label;
    std::optional<qint64> version;  // stored "shortcutDefaultsVersion"
    // Whether the five bindings are expected back at their defaults. This holds for an absent
    // version and for 0 to 2. From 3 on the bindings stay, also for a number above the one
    // start-up writes, such as 7.
    bool resets;
};

// Adds the version cases to the common fixture; each case gets a home and settings of its own.
class ShortcutDefaults : public AppDelegateTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(ShortcutDefaults, ResetTheFiveOnceUpToVersionTwo) {
    const MigrationCase& c = GetParam();
    // The "absent" case must leave the key out altogether, which is not the same as storing 0.
    if (c.version) {
        ASSERT_TRUE(defaults.set(QStringLiteral("shortcutDefaultsVersion"), *c.version));
    }
    // The bindings that the migration resets. The order matters only to this test, which hands out
    // keys along it.
    const std::vector<Shortcuts::Name> five{Shortcuts::captureRegion, Shortcuts::captureScreen, Shortcuts::showDeck,
                                            Shortcuts::liveAnnotate, Shortcuts::scrollCapture};
    const std::vector<Shortcuts::Name> kept{Shortcuts::recordScreen, Shortcuts::optimizeClipboard,
                                            Shortcuts::optimizeClipboardHard};
    // Gives out Ctrl+Shift with consecutive letters: K, L, M, N, O to the five and P, Q, R to the
    // kept ones. The deck, third in line, gets M and so avoids Ctrl+Shift+G, which start-up
    // removes at every launch.
    auto bindAll = [&] {
        int key = Qt::Key_K;
        for (const auto& name : five) shortcuts.setShortcut(name, ctrlShift(key++));
        for (const auto& name : kept) shortcuts.setShortcut(name, ctrlShift(key++));
    };
    bindAll();

    launchSettled();
    int key = Qt::Key_K;
    for (const auto& name : five) {
        // With version 1, the region shortcut bound to Ctrl+Shift+K has to be back at its default;
        // with version 3 it has to be K still. A shortcut without a default is expected to end up
        // unbound.
        const auto expected = c.resets ? name.defaultCombo : std::optional<KeyCombo>(ctrlShift(key));
        EXPECT_EQ(shortcuts.shortcut(name), expected) << name.name.toStdString();
        // Counts on in both cases, so that the kept shortcuts below are compared from P onwards.
        ++key;
    }
    for (const auto& name : kept) EXPECT_EQ(shortcuts.shortcut(name), ctrlShift(key++)) << name.name.toStdString();
    // A reset stores 3. Without one the number stays as it was, so 7 is not lowered to 3.
    EXPECT_EQ(defaults.integer(QStringLiteral("shortcutDefaultsVersion")), c.resets ? 3 : c.version);

    // The next launch resets nothing.
    bindAll();
    launchSettled();
    key = Qt::Key_K;
    for (const auto& name : five) EXPECT_EQ(shortcuts.shortcut(name), ctrlShift(key++)) << name.name.toStdString();
}

// The label becomes the end of the test's name. gtest accepts only letters, digits and underscores
// there, and each label may occur once.
INSTANTIATE_TEST_SUITE_P(Versions, ShortcutDefaults,
                         ::testing::Values(MigrationCase{"absent", std::nullopt, true}, MigrationCase{"v0", 0, true},
                                           MigrationCase{"v1", 1, true}, MigrationCase{"v2", 2, true},
                                           MigrationCase{"v3", 3, false}, MigrationCase{"v7", 7, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppDelegateTest, RetiredAndOldDeckBindingsGoAtEveryLaunch) {
    // With version 3 stored, the one-time reset stays out of the way and cannot be what removes
    // the bindings.
    ASSERT_TRUE(defaults.set(QStringLiteral("shortcutDefaultsVersion"), qint64(3)));
    ASSERT_TRUE(defaults.set(QStringLiteral("showPanel"), QStringLiteral("Ctrl+Shift+P")));
    shortcuts.setShortcut(Shortcuts::showDeck, ctrlShift(Qt::Key_G));
    launchSettled();
    EXPECT_FALSE(defaults.contains(QStringLiteral("showPanel")));
    // The deck ends up with no shortcut at all.
    EXPECT_EQ(shortcuts.shortcut(Shortcuts::showDeck), std::nullopt);

    shortcuts.setShortcut(Shortcuts::showDeck, ctrlShift(Qt::Key_H));
    launchSettled();
    EXPECT_EQ(shortcuts.shortcut(Shortcuts::showDeck), ctrlShift(Qt::Key_H)) << "any other binding stays";

    // The same letter with other modifiers stays, so the whole combination is compared and not
    // just the key.
    shortcuts.setShortcut(Shortcuts::showDeck, KeyCombo(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier));
    launchSettled();
    EXPECT_EQ(shortcuts.shortcut(Shortcuts::showDeck), KeyCombo(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier));
}

TEST_F(AppDelegateTest, ShortcutHandlersReachTheirActions) {
    launchSettled();
    log.clear();
    EXPECT_TRUE(keys.press(*Shortcuts::recordScreen.defaultCombo));
    EXPECT_TRUE(keys.press(*Shortcuts::liveAnnotate.defaultCombo));
    // The second press of the same key has to stop what the first one started; the handler goes by
    // isActive().
    EXPECT_TRUE(keys.press(*Shortcuts::liveAnnotate.defaultCombo));
    EXPECT_TRUE(keys.press(*Shortcuts::optimizeClipboard.defaultCombo));
    EXPECT_TRUE(keys.press(*Shortcuts::optimizeClipboardHard.defaultCombo));
    // The level is read at each press, not at launch: the same shortcut optimizes at the balanced
    // level before this line and at the light one after it.
    ASSERT_TRUE(defaults.set(QStringLiteral("compressionLevel"), qint64(0)));
    EXPECT_TRUE(keys.press(*Shortcuts::optimizeClipboard.defaultCombo));
    EXPECT_EQ(log, (Log{"record.toggle", "annotate.start", "annotate.stop", "optimize balanced", "optimize strong",
                        "optimize light"}));

    // Handlers hold the delegate weakly: once it is gone they do nothing.
    delegate.reset();
    log.clear();
    // The result of press() is left aside; what counts is that no fake is reached.
    keys.press(*Shortcuts::recordScreen.defaultCombo);
    EXPECT_TRUE(log.empty());
}

TEST_F(AppDelegateTest, ShortcutsOfFeaturesNotInstalledLeaveTheirKeysFree) {
    // Taken out before the launch, because handlers are installed during start-up. Three services
    // account for four shortcuts, as both clipboard shortcuts belong to CompressionServices. The
    // destructor installs null once more, which changes nothing.
    LiveAnnotate::install(nullptr);
    RecordingFlow::install(nullptr);
    CompressionServices::install(nullptr);
    launchSettled();
    for (const Shortcuts::Name& name : Shortcuts::all()) {
        const bool unbuilt = name == Shortcuts::liveAnnotate || name == Shortcuts::recordScreen ||
                             name == Shortcuts::optimizeClipboard || name == Shortcuts::optimizeClipboardHard;
        const bool bound = name.defaultCombo.has_value();
        // A shortcut is on only if it has a default and its feature is installed. Live annotation
        // has a default but stays off here, and a shortcut without a default is off either way.
        EXPECT_EQ(shortcuts.isEnabled(name), bound && !unbuilt) << name.name.toStdString();
        if (bound) {
            EXPECT_EQ(keys.isGrabbed(*name.defaultCombo), !unbuilt) << name.name.toStdString();
        }
    }
    // With no grab, the press finds no taker, so the key stays free for other programs.
    EXPECT_FALSE(keys.press(*Shortcuts::liveAnnotate.defaultCombo));
}

// ---- stored status-item position -------------------------------------------

TEST_F(AppDelegateTest, NoStatusItemPositionIsWritten) {
    // The tray has no such place: nothing is seeded, and what an older
    // version stored is left as it is.
    const QString key = QStringLiteral("NSStatusItem Preferred Position pelmarStatusItem");
    // The first launch shows that nothing is seeded; the second, with 300 stored, that the value
    // is neither changed nor removed.
    launchSettled();
    EXPECT_FALSE(defaults.contains(key));
    ASSERT_TRUE(defaults.set(key, qint64(300)));
    launchSettled();
    EXPECT_EQ(defaults.value(key), QVariant(qint64(300)));
}

// ---- what a broken start left behind ---------------------------------------

TEST_F(AppDelegateTest, StartUpKeepsUnreadableSettingsAsideAndClearsStaleTemporaries) {
    test::writeFile(defaults.file(), "{\"onboardingDone\": tru");
    // The settings object was constructed before this file existed, so it has to read again to
    // meet the broken text.
    defaults.reload();
    const fs::path stale = Capture::libraryFolder() / ".pelmar-Q1w2E3";
    test::writeFile(stale, "partial png");
    // Dated two minutes back, so that it looks left over from an earlier run and not like a save
    // in progress.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));

    testing::internal::CaptureStderr();
    // Not launchSettled(), which would store a setting before start-up has dealt with the damaged
    // file.
    launch();
    const std::string said = testing::internal::GetCapturedStderr();

    ASSERT_NE(Toast::current(), nullptr);
    EXPECT_EQ(Toast::current()->message(), QStringLiteral("Settings reset"));
    EXPECT_EQ(Toast::current()->detail(), QStringLiteral("Kept as defaults.json.damaged"));
    // Measured with "-2" added, so a slightly longer name for the kept file has to fit as well.
    EXPECT_LT(Toast::widthFor(Toast::current()->message(), Toast::current()->detail() + "-2"), 380) << "not cut off";
    EXPECT_EQ(test::readFile(defaults.file().string() + ".damaged"), "{\"onboardingDone\": tru");
    const std::string line = "could not read the settings file";
    EXPECT_NE(said.find(line), std::string::npos);
    // The first and the last match are the same one, so the line occurs once. The check above
    // rules out that both are npos.
    EXPECT_EQ(said.find(line), said.rfind(line)) << "said once";
    // The broken file held no version, so the shortcut migration ran and its result could be
    // written.
    EXPECT_EQ(defaults.integer(QStringLiteral("shortcutDefaultsVersion")), 3) << "settings are stored again";
    EXPECT_FALSE(fs::exists(stale));
}

// ---- recordings -------------------------------------------------------------

TEST_F(AppDelegateTest, LegacyRecordingsThatCannotMoveGiveOneAlert) {
    recordings.failures = {{QStringLiteral("Monday"), QStringLiteral("The disk is full.")},
                           {QStringLiteral("Tuesday"), QStringLiteral("Permission denied.")}};
    launchSettled();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("alert", 0) == 0; }), 1);
    // The alert counts and names both recordings but gives only the first one's reason:
    // "Permission denied." does not appear.
    EXPECT_TRUE(has("alert Could not move 2 recording(s) to the new format: Monday, Tuesday | The disk is full."));
    EXPECT_TRUE(delegate->isLaunched());
}

TEST_F(AppDelegateTest, PackagesOpenEachWithItsOwnRendererAndFailuresAlertOneByOne) {
    recordings.unreadable = {"Broken.pelmarproj"};
    launchSettled();
    log.clear();
    // The damaged package is put first, to show that its failure does not hold back the two behind
    // it.
    delegate->open({package("Broken.pelmarproj"), package("Good.pelmarproj"), package("Again.pelmarproj")});
    EXPECT_TRUE(log.empty()) << "read off the GUI thread";
    finishFileWork();
    EXPECT_EQ(log, (Log{"alert Could not open Broken.pelmarproj | The recording is damaged.",
                        "editor Good.pelmarproj", "editor Again.pelmarproj"}));
    // Two different addresses for two editors, so no renderer is shared.
    EXPECT_EQ(recordings.renderers.size(), 2u);
}

// A link named like a package, given at launch or by a later start, says
// why it is refused, as a link among the package's tracks does.
TEST_F(AppDelegateTest, APackageThatIsALinkIsRefusedWithAnAlert) {
    launchSettled();
    log.clear();
    const fs::path link = home / "Movies" / "Take-link.pelmarproj";
    // The target is a package that would open, so the refusal can only come from the link.
    fs::create_directory_symlink(package("Take.pelmarproj"), link);
    delegate->handleForwarded({QString::fromStdString(link.string())});
    finishFileWork();
    // The second way in: the link passes through the command-line parser, which has to keep it in
    // the list so that the delegate can say why it is refused. The paths are absolute, so the base
    // folder "/" has no effect.
    delegate->open(LaunchRequest::read({"pelmar", link.string(), package("Good.pelmarproj").string()}, "/").packages);
    finishFileWork();
    const std::string refusal =
        "alert Could not open Take-link.pelmarproj | Take-link.pelmarproj is a link, not the package itself.";
    // One refusal for each of the two ways in.
    EXPECT_EQ(std::count(log.begin(), log.end(), refusal), 2) << testing::PrintToString(log);
    EXPECT_TRUE(has("editor Good.pelmarproj"));
    EXPECT_FALSE(has("editor Take-link.pelmarproj"));
    // The target must not open either, which would mean that the link had been followed.
    EXPECT_FALSE(has("editor Take.pelmarproj"));
}

// ---- requests handed over by a later start ------------------------------------

TEST_F(AppDelegateTest, ForwardedRequestsActAsAtLaunchOrReopen) {
    delegate = std::make_unique<AppDelegate>();
    delegate->handleForwarded({QStringLiteral("--annotate")});
    EXPECT_TRUE(log.empty()) << "requests wait for the end of start-up";
    // Stored by hand, since launchSettled() would replace the delegate and lose the waiting
    // request.
    ASSERT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
    delegate->applicationDidFinishLaunching({});
    // The waiting request is the last thing done inside the call. The shelf's parts come later,
    // and they are flushed on the next line so that they do not land in the log checked below.
    EXPECT_EQ(log.back(), "annotate.start");
    QCoreApplication::sendPostedEvents(delegate.get(), QEvent::MetaCall);  // the shelf's parts

    log.clear();
    // Four of the six requests open the shortcut settings: the empty one, the one with nothing
    // known in it, the flag itself, and the bare name, which is not taken for a package. The full
    // path opens its package. The oversized list does nothing, or there would be a fifth settings
    // entry.
    delegate->handleForwarded({});
    delegate->handleForwarded({QStringLiteral("--bogus"), QStringLiteral("region")});
    delegate->handleForwarded({QStringLiteral("--settings")});
    delegate->handleForwarded({QString::fromStdString(package("Take.pelmarproj").string())});
    delegate->handleForwarded({QStringLiteral("Take.pelmarproj")});
    // Refused whole, not taken for a reopen.
    delegate->handleForwarded(QStringList(LaunchRequest::kMaxForwardedArguments + 1, QStringLiteral("--settings")));
    // The package is read off the GUI thread: it opens after the rest.
    finishFileWork();
    EXPECT_EQ(log, (Log{"settings shortcuts", "settings shortcuts", "settings shortcuts", "settings shortcuts",
                        "editor Take.pelmarproj"}));
}

TEST_F(AppDelegateTest, EditFlagOpensTheNewestLibraryPicture) {
    const auto opened = [&] {
        // Looks for the prefix that FakeEditor writes, whatever the file name after it.
        return std::any_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("screenshot", 0) == 0; });
    };
    launchSettled({"pelmar", "--edit"});
    finishFileWork();
    EXPECT_FALSE(opened()) << "empty library: nothing";

    const fs::path shot = *Capture::save(picture());
    launchSettled({"pelmar", "--edit"});
    EXPECT_FALSE(opened()) << "the picture is read off the GUI thread";
    EXPECT_TRUE(test::waitUntil([&] { return has("screenshot editor " + shot.filename().string()); }));

    // A FIFO as the newest entry is never opened, so nothing waits for a writer.
    ASSERT_EQ(::mkfifo((Capture::libraryFolder() / "zz newest.png").c_str(), 0600), 0);
    launchSettled({"pelmar", "--edit"});
    finishFileWork();
    // The screenshot saved above is still in the library, but start-up does not fall back to it.
    EXPECT_FALSE(opened());
}

// ---- delivery -----------------------------------------------------------------

TEST_F(AppDelegateTest, DeliverySavesThenShowsTheCard) {
    launchSettled();
    log.clear();
    // The list of cards belongs to the whole process, so the test counts from what is there
    // instead of assuming zero.
    const qsizetype cards = ShotCard::open().size();
    delegate->deliver([] { return picture(); });
    ASSERT_TRUE(test::waitUntil([&] { return ShotCard::open().size() == cards + 1; }));
    const std::vector<fs::path> files = libraryPngs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ShotCard::open().back()->url(), files.front());
    EXPECT_EQ(ShotCard::open().back()->pixelSize(), QSize(120, 80));
    EXPECT_TRUE(log.empty()) << "no shutter by default, no alert, no compression while the card is open";
}

TEST_F(AppDelegateTest, WithoutTheCardTheFileIsCompressedAndSaidSaved) {
    // Each of the three settings differs from what the previous test relies on: no card,
    // compression on, sound on.
    ASSERT_TRUE(defaults.set(QStringLiteral("showsCaptureCard"), false));
    ASSERT_TRUE(defaults.set(QStringLiteral("autoCompressScreenshots"), true));
    ASSERT_TRUE(defaults.set(QStringLiteral("playsShutterSound"), true));
    launchSettled();
    log.clear();
    const qsizetype cards = ShotCard::open().size();
    delegate->deliver([] { return picture(); });
    // Waits for the toast as well as the sound, so that the log is compared only when the delivery
    // has reached the user.
    ASSERT_TRUE(test::waitUntil([&] { return has("shutter") && Toast::current(); }));
    ASSERT_EQ(libraryPngs().size(), 1u);
    // With no card to wait for, the file is compressed right away, after the shutter.
    EXPECT_EQ(log, (Log{"shutter", "autoCompress " + libraryPngs().front().filename().string()}));
    EXPECT_EQ(Toast::current()->message(), QStringLiteral("Saved"));
    EXPECT_EQ(Toast::current()->detail(), QString());
    EXPECT_EQ(ShotCard::open().size(), cards);
}

struct FailureCase {
    const char* label;
    // Holds either a known kind of failure or, with no kind, a sentence of its own that the alert
    // shows as it is.
    Capture::CaptureError error;
    const char* alert;  // nullptr: silent
};

class DeliveryFailures : public AppDelegateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeliveryFailures, AlertExceptForATooSmallSelection) {
    const FailureCase& c = GetParam();
    launchSettled();
    log.clear();
    // Atomic, because the capture function sets it on another thread while the test polls it.
    std::atomic<bool> ran{false};
    // A copy for the closure, so the function that runs on another thread does not depend on the
    // test parameter.
    const Capture::CaptureError error = c.error;
    delegate->deliver([&ran, error]() -> std::expected<QImage, Capture::CaptureError> {
        ran = true;
        return std::unexpected(error);
    });
    if (c.alert) {
        ASSERT_TRUE(test::waitUntil([&] { return !log.empty(); }));
        EXPECT_EQ(log, Log{c.alert});
    } else {
        ASSERT_TRUE(test::waitUntil([&] { return ran.load(); }));
        // Silence cannot be waited for. The condition is never true, so this just runs the event
        // loop for 200 ms and gives a wrong alert time to arrive. The result, false, is of no
        // interest.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_TRUE(log.empty());
    }
    EXPECT_TRUE(libraryPngs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DeliveryFailures,
    ::testing::Values(
        FailureCase{"tooSmall", {Capture::Failure::tooSmall, {}}, nullptr},
        FailureCase{"service", {std::nullopt, QStringLiteral("The X server went away.")},
                    "alert The X server went away."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppDelegateTest, NoAccessAndUnsavablePicturesAlertWithTheirSentence) {
    launchSettled();
    log.clear();
    delegate->deliver(
        []() -> std::expected<QImage, Capture::CaptureError> { return std::unexpected(Capture::CaptureError{Capture::Failure::noAccess, {}}); });
    ASSERT_TRUE(test::waitUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, Log{"alert " + Capture::describe(Capture::Failure::noAccess).toStdString()});

    log.clear();
    // Here the capture itself succeeds and the failure comes from the encoder, so the alert
    // carries another sentence than the one above.
    delegate->deliver([] { return QImage(); });  // nothing to encode
    ASSERT_TRUE(test::waitUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, Log{"alert " + Capture::describe(Capture::Failure::encode).toStdString()});
    EXPECT_TRUE(libraryPngs().empty());

    // A write the system refuses names the library folder and says why;
    // the picture encoded well.
    log.clear();
    fs::remove_all(Capture::libraryFolder());
    // A plain file where the folder should be makes the write fail with ENOTDIR. This works for
    // root too, whom missing write permission would not stop.
    test::writeFile(home / "Pictures/pelmar", "in the way");
    delegate->deliver([] { return picture(); });
    ASSERT_TRUE(test::waitUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, Log{"alert The library folder ~/Pictures/pelmar cannot be written. " +
                       std::string(std::strerror(ENOTDIR)) + "."});
}

TEST_F(AppDelegateTest, CardsFollowTheOrderInWhichSavesFinish) {
    launchSettled();
    const qsizetype cards = ShotCard::open().size();
    // Holds the first delivery back on its worker thread until the second one has its card. The
    // two pictures differ in size so that the cards can be told apart.
    std::atomic<bool> release{false};
    delegate->deliver([&release] {
        while (!release.load()) QThread::msleep(5);
        return picture(300, 200, Qt::red);
    });
    delegate->deliver([] { return picture(100, 50, Qt::blue); });
    ASSERT_TRUE(test::waitUntil([&] { return ShotCard::open().size() == cards + 1; }));
    EXPECT_EQ(ShotCard::open().back()->pixelSize(), QSize(100, 50)) << "the quick one first";
    // Only now can the first delivery finish, so its card is added after the one that was asked
    // for later.
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return ShotCard::open().size() == cards + 2; }));
    EXPECT_EQ(ShotCard::open().back()->pixelSize(), QSize(300, 200));
    EXPECT_EQ(libraryPngs().size(), 2u);
}

// ---- no system tray -----------------------------------------------------------

TEST_F(AppDelegateTest, WithoutATrayANoticeSaysHowToReachTheProgram) {
    // Replaces the answer given by the fixture. It has to happen before the launch, during which
    // the notice is made.
    StatusItem::setTrayQuery([] { return false; });
    testing::internal::CaptureStderr();
    launchSettled();
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string words =
        "pelmar: No system tray found. Capture with Ctrl+Shift+8. Run pelmar again to open the settings window.";
    EXPECT_NE(printed.find(words), std::string::npos) << printed;
    NoTrayNotice* notice = NoTrayNotice::current();
    ASSERT_NE(notice, nullptr);
    QStringList lines;
    // The labels come in the order of the children, so the title is expected before the advice.
    for (const QLabel* label : notice->findChildren<QLabel*>()) lines << label->text();
    EXPECT_EQ(lines, (QStringList{"No system tray found",
                                  "Capture with Ctrl+Shift+8. Run pelmar again to open the settings window."}));
    // Waits until the window is fully opaque, so that the picture and the click below meet its
    // final state.
    ASSERT_TRUE(test::waitUntil([&] { return notice->isVisible() && notice->windowOpacity() == 1.0; }));

    // The picture a user sees at the bottom right of the screen.
    const QSize size = notice->size() + QSize(48, 48);
    // The size includes a margin of 24 on each side and is drawn at double scale. A notice of 300
    // by 80 would give 348 by 128, and so a picture of 696 by 256 pixels.
    QImage picture(size * 2, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(2);
    picture.fill(QColor(52, 64, 92));
    // The offset is in logical units, since the picture carries its own pixel ratio. DrawChildren
    // alone leaves out the window background, so the fill shows wherever the notice paints
    // nothing.
    notice->render(&picture, QPoint(24, 24), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(picture.save(QString::fromStdString((test::outputDir() / "no-tray-notice.png").string())));

    // It leaves when clicked.
    QPointer<NoTrayNotice> gone(notice);
    QTest::mouseClick(notice, Qt::LeftButton);
    // The QPointer becomes null only when the object is destroyed, so a notice that is merely
    // hidden would fail. The plain pointer must not be used after this.
    EXPECT_TRUE(test::waitUntil([&] { return gone.isNull(); }));
}

TEST_F(AppDelegateTest, NoNoticeWithATrayOrWithTheIconTurnedOff) {
    launchSettled();
    EXPECT_EQ(NoTrayNotice::current(), nullptr) << "the tray holds the icon";

    StatusItem::setTrayQuery([] { return false; });
    // The missing tray alone would bring up the notice; the stored choice holds it back.
    ASSERT_TRUE(defaults.set(QStringLiteral("showsMenuBarIcon"), false));
    launchSettled();
    EXPECT_EQ(NoTrayNotice::current(), nullptr) << "the user chose no icon";
}

TEST_F(AppDelegateTest, TheNoticeNamesNoShortcutWhenNoneWorks) {
    // A binding alone is not enough: a shortcut is named only once something answers it, and
    // handlers arrive with the launch.
    EXPECT_EQ(NoTrayNotice::captureShortcut(), "") << "no handler installed yet";
    launchSettled();
    EXPECT_EQ(NoTrayNotice::captureShortcut(), "Ctrl+Shift+8");
    // No new launch is needed: the name is worked out from the current bindings at each call,
    // first the region, then the full screen.
    shortcuts.setShortcut(Shortcuts::captureRegion, std::nullopt);
    EXPECT_EQ(NoTrayNotice::captureShortcut(), "Ctrl+Shift+9") << "full screen when region is cleared";
    shortcuts.setShortcut(Shortcuts::captureScreen, std::nullopt);
    EXPECT_EQ(NoTrayNotice::captureShortcut(), "");
    // With no shortcut to name, the sentence about capturing is left out and only the way to the
    // settings remains.
    EXPECT_EQ(NoTrayNotice::advice(""), "Run pelmar again to open the settings window.");
}

// ---- pasted files and opening library files -------------------------------------

TEST_F(AppDelegateTest, ImportedFilesAreKeptCountedAndPulseTheItem) {
    launchSettled();
    delegate->importDropped({});
    ASSERT_NE(Toast::current(), nullptr);
    EXPECT_EQ(Toast::current()->message(), QStringLiteral("Nothing to keep"));
    EXPECT_EQ(Toast::current()->detail(), QStringLiteral("That link had no image behind it"));

    test::writeFile(home / "in/a.png", "a");
    test::writeFile(home / "in/b.txt", "b");
    // Only files that were kept are counted: a.png is there, missing.png is not, so the toast says
    // one.
    delegate->importDropped({home / "in/a.png", home / "in/missing.png"});
    EXPECT_EQ(Toast::current()->message(), QStringLiteral("Kept 1 file"));
    EXPECT_TRUE(delegate->statusItem()->isHighlighted());
    // The highlight ends by itself, with no further call to the delegate.
    ASSERT_TRUE(test::waitUntil([&] { return !delegate->statusItem()->isHighlighted(); }));

    // Three entries, one of them a folder, give a count of two. The check on b.txt shows that
    // files other than pictures are kept as well.
    delegate->importDropped({home / "in/b.txt", home / "in/a.png", home / "in"});
    EXPECT_EQ(Toast::current()->message(), QStringLiteral("Kept 2 files"));
    EXPECT_TRUE(fs::exists(Capture::libraryFolder() / "b.txt"));
}

TEST_F(AppDelegateTest, LibraryFilesOpenInTheEditorOrTheDefaultApplication) {
    launchSettled();
    // Made after the launch and local to the test, so the handler is gone before the fixture is
    // taken down.
    UrlCatcher catcher(log);
    log.clear();
    const fs::path png = *Capture::save(picture());
    test::writeFile(Capture::libraryFolder() / "notes.pdf", "%PDF-1.4");
    test::writeFile(Capture::libraryFolder() / "broken.png", "not a picture");
    ASSERT_EQ(::mkfifo((Capture::libraryFolder() / "pipe.png").c_str(), 0600), 0);
    // Only the readable picture reaches the editor. The document, the broken picture and the FIFO
    // all go to the default application.
    delegate->openInEditor(png);
    delegate->openInEditor(Capture::libraryFolder() / "notes.pdf");
    delegate->openInEditor(Capture::libraryFolder() / "broken.png");
    delegate->openInEditor(Capture::libraryFolder() / "pipe.png");
    // Pictures are read off the GUI thread, so their answers come later and in any order.
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 4; }));
    // A multiset ignores the order but still counts repeats, so one file answered twice in place
    // of another would be noticed.
    EXPECT_EQ(std::multiset<std::string>(log.begin(), log.end()),
              (std::multiset<std::string>{"screenshot editor " + png.filename().string(), "default app notes.pdf",
                                          "default app broken.png", "default app pipe.png"}));
}

}  // namespace
}  // namespace pelmar

#include "AppDelegateTest.moc"
