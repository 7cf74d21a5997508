// The first-run window on the test X server: when start-up opens it, what
// closing it leaves, "Open Settings", a listening chip left behind, and
// Return on the permissions step.
#include "design/core/Typeface.h"
#include "design/core/VideoClip.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "settings/OnboardingPresenter.h"
#include "settings/PermissionState.h"
#include "settings/SettingsPresenter.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutChip.h"
#include "settings/ShortcutRecording.h"
#include "shell/AppDelegate.h"
#include "shell/DockPresence.h"
#include "shell/NoTrayNotice.h"
#include "shell/Shortcuts.h"
#include "shell/VideoClips.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>
#include <map>

namespace pelmar {
namespace {

using OnboardingSteps::Step;

// Sends input through the X server, so focus and key grabs take part as they do for a user. A
// failed ASSERT leaves just this helper, and the calling test carries on with the failure
// recorded.
void onboardingXdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(process.waitForFinished(10000)) << "xdotool did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Clicks the middle of the widget at its present place on screen, so the widget must be visible
// and no longer moving. --sync waits for the pointer to arrive before the button is pressed.
void clickOnScreen(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    onboardingXdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    onboardingXdotool({"click", "1"});
}

// Top-level onboarding windows on screen.
int onboardingWindows() {
    int count = 0;
    // Adds 1 for a window that is visible and has the title, which leaves out other top-level
    // windows such as the settings.
    for (QWidget* top : QApplication::topLevelWidgets())
        count += top->isVisible() && top->windowTitle() == QStringLiteral("Welcome to pelmar");
    return count;
}

// Each test gets a fresh home, store, shortcuts and permissions, while the presenters, the
// recorder and the dock claims are shared by the process. SetUp points the shared parts at this
// test's objects, and TearDown detaches them again before the members are destroyed.
class OnboardingWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Typeface::registerFonts();
        VideoClips::install();
        // Needed here as well, as "Open Settings" leads from the onboarding to this presenter's
        // window.
        SettingsPresenter::install();
        OnboardingPresenter::install();
    }
    static void TearDownTestSuite() {
        Onboarding::install(nullptr);
        ClipReaders::install({});
    }

    void SetUp() override {
        Defaults::install(&defaults_);
        GlobalShortcuts::install(&shortcuts_);
        Permissions::install(&permissions_);
        // The handlers count presses by name. Each keeps its own copy of the name, as it runs long
        // after the loop.
        for (const auto& name : Shortcuts::all())
            shortcuts_.onKeyDown(name, [this, key = name.name] { ++fired_[key.toStdString()]; });
        // The claims are counted for the whole process, so the tests compare with this starting
        // value.
        claims_ = DockPresence::claims();
    }
    // The order matters: the windows close while the store and shortcuts they use are still
    // installed, then the delegate goes, the recording stops, and the installed pointers are
    // cleared last.
    void TearDown() override {
        if (SettingsWindow* w = window())
            w->close();
        if (SettingsWindow* settings = SettingsPresenter::shared().window(); settings && settings->isVisible())
            settings->close();
        test::waitUntil([] { return onboardingWindows() == 0; });
        delegate_.reset();
        delete NoTrayNotice::current();
        ShortcutRecording::shared().stop();
        Permissions::install(nullptr);
        GlobalShortcuts::install(nullptr);
        Defaults::install(nullptr);
    }

    static SettingsWindow* window() { return OnboardingPresenter::shared().window(); }
    static OnboardingView* view() { return OnboardingPresenter::shared().view(); }

    // Starts the app the way the program does, from its arguments. A test that launches twice
    // resets delegate_ first, as the assignment alone would build the new delegate while the old
    // one still lives.
    void launch(std::vector<std::string> args) {
        delegate_ = std::make_unique<AppDelegate>();
        delegate_->applicationDidFinishLaunching(LaunchRequest::read(args, home_.path()));
    }
    // An absent key counts as not done.
    bool onboardingDone() const { return defaults_.boolean(QStringLiteral("onboardingDone")).value_or(false); }
    static bool focused() {
        return test::waitUntil([] { return window() && QApplication::activeWindow() == window(); });
    }
    // For the tests that type into the window (the first test checks the
    // window takes the focus by itself): on a busy server without a window
    // manager the activation was seen lost, so it is asked for again.
    static bool focusedForKeys() {
        if (test::waitUntil([] { return window() && QApplication::activeWindow() == window(); },
                            std::chrono::seconds(2)))
            return true;
        // Each round asks for the activation once more and gives it half a second. The window is
        // checked first, as it may already be gone.
        return test::waitUntil([] {
            if (!window()) return false;
            if (QApplication::activeWindow() == window()) return true;
            window()->activateWindow();
            test::waitUntil([] { return QApplication::activeWindow() == window(); }, std::chrono::milliseconds(500));
            return QApplication::activeWindow() == window();
        });
    }

    // The declaration order is needed: shortcuts_ is built from defaults_, and defaults_ from a
    // path in home_. Destruction runs the other way round.
    test::TempHome home_;
    Defaults defaults_{home_ / ".config/pelmar/defaults.json"};
    GlobalShortcuts shortcuts_{defaults_, HotKeys::shared()};
    FakePermissions permissions_;
    std::map<std::string, int> fired_;
    std::unique_ptr<AppDelegate> delegate_;
    int claims_ = 0;
};

TEST_F(OnboardingWindowTest, TheFirstLaunchShowsItWithTheKeyAlreadyStored) {
    ASSERT_FALSE(onboardingDone());
    launch({"pelmar"});
    ASSERT_TRUE(window());
    // The key is written on opening and not on finishing, so a user who leaves half way is not
    // shown the window again.
    EXPECT_TRUE(onboardingDone()) << "stored when the window was made";
    ASSERT_TRUE(focused());
    EXPECT_EQ(onboardingWindows(), 1);
    EXPECT_EQ(window()->size(), QSize(800, 560));
    QRect centred(QPoint(), QSize(800, 560));
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(window()->geometry(), centred);
    EXPECT_EQ(view()->step(), Step::welcome);
    // The open window holds one claim on the dock, which it gives back when it closes.
    EXPECT_EQ(DockPresence::claims(), claims_ + 1);

    // Asked again while open: brought forward, no new window, no new write.
    ASSERT_TRUE(defaults_.set(QStringLiteral("onboardingDone"), false));
    window()->showMinimized();
    ASSERT_TRUE(test::waitUntil([] { return window()->isMinimized(); }));
    Onboarding::show();
    EXPECT_TRUE(test::waitUntil([] { return !window()->isMinimized() && window()->isVisible(); }));
    // The key was set back to false by hand above, so a second write would show up here as true.
    EXPECT_FALSE(onboardingDone());
    EXPECT_EQ(onboardingWindows(), 1);
    EXPECT_EQ(DockPresence::claims(), claims_ + 1);
}

TEST_F(OnboardingWindowTest, TheFlagOpensItEarlyAndTheEndOfLaunchNotAgain) {
    launch({"pelmar", "--onboarding"});
    ASSERT_TRUE(test::waitUntil([] { return onboardingWindows() == 1; }));
    EXPECT_TRUE(onboardingDone());
    // Gives anything the launch has queued a chance to run, so that a second window would be there
    // to count.
    QCoreApplication::processEvents();
    EXPECT_EQ(onboardingWindows(), 1);
    EXPECT_EQ(DockPresence::claims(), claims_ + 1);
}

TEST_F(OnboardingWindowTest, ClosingOnTheWelcomeStepKeepsTheKeySoTheNextLaunchShowsNothing) {
    launch({"pelmar"});
    ASSERT_TRUE(focusedForKeys());
    onboardingXdotool({"key", "Escape"});
    // Closing drops the window altogether, so window() turns null. The settings window, by
    // contrast, is merely hidden.
    ASSERT_TRUE(test::waitUntil([] { return !window(); }));
    EXPECT_EQ(DockPresence::claims(), claims_);
    EXPECT_TRUE(onboardingDone());

    // Ends the first run before the second starts. The store is kept, and the key in it is what
    // the second launch has to respect.
    delegate_.reset();
    delete NoTrayNotice::current();
    launch({"pelmar"});
    QCoreApplication::processEvents();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(onboardingWindows(), 0);
}

TEST_F(OnboardingWindowTest, OpenSettingsEndsOnGeneralWithOneClaim) {
    Onboarding::show();
    ASSERT_TRUE(focusedForKeys());
    view()->go(Step::done);
    QAbstractButton* open = view()->button(OnboardingSteps::openSettings);
    ASSERT_TRUE(open);
    // While the steps are switching, the button may not be at its final place yet, and a click by
    // coordinates could miss it.
    ASSERT_TRUE(test::waitUntil([&] { return open->isVisible() && !view()->isSwitching(); }));
    clickOnScreen(open);
    ASSERT_TRUE(test::waitUntil([] {
        SettingsWindow* settings = SettingsPresenter::shared().window();
        return !window() && settings && settings->isVisible();
    }));
    EXPECT_EQ(SettingsPresenter::shared().view()->pane(), Settings::Pane::general);
    // The onboarding gives its claim back and the settings take one, so the sum stays one above
    // the start and the dock policy stays regular.
    EXPECT_EQ(DockPresence::claims(), claims_ + 1);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::regular);
}

// The recording belongs to no window, so leaving the step has to end it. Otherwise all global
// shortcuts would stay off with no chip in sight to stop it.
TEST_F(OnboardingWindowTest, LeavingTheShortcutsWhileAChipListensGivesTheKeysBack) {
    Onboarding::show();
    ASSERT_TRUE(focusedForKeys());
    view()->go(Step::shortcuts);
    ShortcutChip* chip = nullptr;
    for (ShortcutChip* c : view()->content()->findChildren<ShortcutChip*>())
        if (c->item().name == Shortcuts::captureScreen)
            chip = c;
    ASSERT_TRUE(chip);
    ASSERT_TRUE(test::waitUntil([&] { return !view()->isSwitching(); }));
    clickOnScreen(chip->mainButton());
    ASSERT_TRUE(test::waitUntil([] { return ShortcutRecording::shared().listening().has_value(); }));
    EXPECT_FALSE(shortcuts_.allEnabled());

    clickOnScreen(view()->button(QStringLiteral("Back")));
    ASSERT_TRUE(test::waitUntil([] { return view()->step() == Step::permissions; }));
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    EXPECT_TRUE(shortcuts_.allEnabled());
    // captureScreen was being recorded, but captureRegion's keys are pressed: every shortcut was
    // switched off, so this one has to work again too.
    onboardingXdotool({"key", "ctrl+shift+8"});
    EXPECT_TRUE(test::waitUntil([this] { return fired_["captureRegion"] == 1; }));
}

TEST_F(OnboardingWindowTest, ReturnWaitsOnThePermissionsStepUntilTheScreenWasAsked) {
    // Without this permission the step holds Return back until access was at least asked for.
    permissions_.values[Permissions::Kind::screenRecording] = false;
    Onboarding::show();
    ASSERT_TRUE(focusedForKeys());
    // Each Return is sent after the step before it was seen, so no key press lands on the wrong
    // step.
    onboardingXdotool({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([] { return view()->step() == Step::tour; })) << "Get started";
    onboardingXdotool({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([] { return view()->step() == Step::permissions; }));

    onboardingXdotool({"key", "Return"});
    // Nothing is expected to happen, so there is no condition to wait for. The test that is never
    // true lets the full 300 ms pass, time enough for a wrong step change to show.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(view()->step(), Step::permissions) << "nothing asked, nothing granted";

    QAbstractButton* grant = view()->button(QStringLiteral("Grant access"));
    ASSERT_TRUE(grant);
    ASSERT_TRUE(test::waitUntil([&] { return !view()->isSwitching(); }));
    clickOnScreen(grant);
    // Waits for the request and not for a granted permission, as having asked is what unlocks
    // Return.
    ASSERT_TRUE(test::waitUntil([] { return view()->permissions().askedScreen(); }));
    onboardingXdotool({"key", "Return"});
    EXPECT_TRUE(test::waitUntil([] { return view()->step() == Step::shortcuts; }));
}

}  // namespace
}  // namespace pelmar
