// The first-run window's rules without a window: its step table, the
// permission state over a fake provider, and "Use defaults".
#include "platform/Permissions.h"
#include "settings/OnboardingView.h"
#include "settings/PermissionState.h"
#include "settings/SettingsTestSupport.h"
#include "settings/ShortcutItem.h"
#include "settings/core/OnboardingSteps.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using OnboardingSteps::Continue;
using OnboardingSteps::Grants;
using OnboardingSteps::Step;

// One expected row of the step table. An empty back or next means that there is nowhere to go in
// that direction.
struct StepRow {
    Step step;
    const char* name;
    bool footer;
    std::optional<Step> back;
    QStringList extras;
    // Continue with nothing asked and no screen; once asked; with the screen.
    Continue bare, asked, granted;
    std::optional<Step> next;  // where Continue (or the page's own button) goes when it can
    // The button that Return presses once the screen has been asked for. It may be the page's own
    // button, as on the welcome page, or the last of the extras.
    const char* defaultButton;
};

// The rows must stand in the same order as OnboardingSteps::all, because the test matches them by
// position. Only permissions has a Continue that varies: disabled at first, then a button once the
// screen is asked for or granted.
const StepRow kOnboardingStepRows[] = {
    {Step::welcome, "welcome", false, std::nullopt, {}, Continue::none, Continue::none, Continue::none, Step::tour,
     "Get started  →"},
    {Step::tour, "tour", true, Step::welcome, {}, Continue::button, Continue::button, Continue::button,
     Step::permissions, "Continue  →"},
    {Step::permissions, "permissions", true, Step::tour, {}, Continue::disabled, Continue::button, Continue::button,
     Step::shortcuts, "Continue  →"},
    {Step::shortcuts, "shortcuts", true, Step::permissions, {"Use defaults"}, Continue::button, Continue::button,
     Continue::button, Step::done, "Continue  →"},
    {Step::done, "done", true, Step::shortcuts, {"Open Settings", "Start capturing  →"}, Continue::none,
     Continue::none, Continue::none, std::nullopt, "Start capturing  →"},
};

TEST(OnboardingSteps, EachStepOffersWhatItsRowSays) {
    // Checked before the loop, which uses the row number as an index into the list of steps.
    ASSERT_EQ(std::size(kOnboardingStepRows), OnboardingSteps::all.size());
    int raw = 0;
    for (const StepRow& row : kOnboardingStepRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OnboardingSteps::all[size_t(raw)], row.step) << "listed in order";
        EXPECT_EQ(OnboardingSteps::fromRaw(raw), row.step);
        EXPECT_EQ(OnboardingSteps::name(row.step), QString::fromUtf8(row.name));
        EXPECT_EQ(OnboardingSteps::hasFooter(row.step), row.footer);
        EXPECT_EQ(OnboardingSteps::back(row.step), row.back);
        EXPECT_EQ(OnboardingSteps::extraButtons(row.step), row.extras);
        EXPECT_EQ(OnboardingSteps::continueFor(row.step, Grants{}), row.bare);
        // Only the named field is set and the rest keep their defaults, so asked and granted are
        // tested apart from each other.
        EXPECT_EQ(OnboardingSteps::continueFor(row.step, Grants{.askedScreen = true}), row.asked);
        EXPECT_EQ(OnboardingSteps::continueFor(row.step, Grants{.screen = true}), row.granted);
        // Asked with the screen granted, since without that permissions would give no next step
        // and its row could not name one.
        EXPECT_EQ(OnboardingSteps::next(row.step, Grants{.screen = true}), row.next);
        // Read as UTF-8, because several titles end in an arrow that takes more than one byte.
        EXPECT_EQ(OnboardingSteps::defaultButton(row.step, Grants{.askedScreen = true}),
                  QString::fromUtf8(row.defaultButton));
        ++raw;
    }
    // The values just outside the valid range of 0 to 4 give nothing and are not moved to the
    // nearest step.
    EXPECT_EQ(OnboardingSteps::fromRaw(-1), std::nullopt);
    EXPECT_EQ(OnboardingSteps::fromRaw(5), std::nullopt);
}

TEST(OnboardingSteps, PermissionsHoldContinueUntilTheScreenIsGrantedOrAsked) {
    EXPECT_EQ(OnboardingSteps::next(Step::permissions, Grants{}), std::nullopt);
    // With Continue disabled there is no default button, which comes back as an empty title.
    EXPECT_EQ(OnboardingSteps::defaultButton(Step::permissions, Grants{}), QString()) << "Return does nothing";
    EXPECT_EQ(OnboardingSteps::next(Step::permissions, Grants{.askedScreen = true}), Step::shortcuts)
        << "asked counts, granted or not";
}

TEST(OnboardingSteps, SnapshotNamesAndStepBar) {
    QStringList names;
    for (Step step : OnboardingSteps::all)
        names << OnboardingSteps::snapshotName(step);
    // The number is the step's position, so the pictures sort in the order the steps are shown.
    EXPECT_EQ(names, (QStringList{"onboarding-0-welcome", "onboarding-1-tour", "onboarding-2-permissions",
                                  "onboarding-3-shortcuts", "onboarding-4-done"}));
    EXPECT_EQ(OnboardingSteps::stepBarTitles(), (QStringList{"Permissions", "Shortcuts"}));
    // The index counts within the bar, not among all steps: permissions is the third step but the
    // first title. Steps outside the bar have no index.
    EXPECT_EQ(OnboardingSteps::stepBarIndex(Step::permissions), 0);
    EXPECT_EQ(OnboardingSteps::stepBarIndex(Step::shortcuts), 1);
    EXPECT_EQ(OnboardingSteps::stepBarIndex(Step::tour), std::nullopt);
}

// ---- permission state ------------------------------------------------------

class PermissionStateTest : public ::testing::Test {
protected:
    // Installed in the constructor, ahead of any PermissionState a test makes, and withdrawn in
    // the destructor while the fake member still exists.
    PermissionStateTest() { Permissions::install(&fake); }
    ~PermissionStateTest() override { Permissions::install(nullptr); }

    void set(bool screen, bool accessibility) {
        fake.values[Permissions::Kind::screenRecording] = screen;
        fake.values[Permissions::Kind::accessibility] = accessibility;
    }

    FakePermissions fake;
};

TEST_F(PermissionStateTest, NotifiesOnlyARealChange) {
    set(false, true);
    // The state reads the provider when it is built, so the answers have to be set before this
    // line. Those first values send no signal.
    PermissionState state;
    EXPECT_FALSE(state.screen());
    EXPECT_TRUE(state.accessibility());
    EXPECT_FALSE(state.askedScreen());
    QSignalSpy screen(&state, &PermissionState::screenChanged);
    QSignalSpy accessibility(&state, &PermissionState::accessibilityChanged);

    state.grantAccessibility();  // looks again: nothing changed
    EXPECT_EQ(screen.count(), 0);
    EXPECT_EQ(accessibility.count(), 0);

    set(true, false);  // a new session, say
    // A single look finds both changes, and each signal carries its new value: the screen is now
    // true, accessibility false.
    state.grantAccessibility();
    ASSERT_EQ(screen.count(), 1);
    EXPECT_EQ(screen.front().front().toBool(), true);
    ASSERT_EQ(accessibility.count(), 1);
    EXPECT_EQ(accessibility.front().front().toBool(), false);
    EXPECT_TRUE(state.screen());
    EXPECT_FALSE(state.askedScreen()) << "only the screen card's button asks";

    state.grantScreen();
    // A grant that gives the answer already known stays silent, so the count remains at the one
    // change from before.
    EXPECT_EQ(screen.count(), 1) << "the same answer again";
    EXPECT_EQ(accessibility.count(), 1);
}

TEST_F(PermissionStateTest, AskingTheScreenOnlyEverRises) {
    set(false, false);
    PermissionState state;
    QSignalSpy asked(&state, &PermissionState::askedScreenChanged);
    state.grantScreen();
    EXPECT_TRUE(state.askedScreen()) << "refused, but asked";
    EXPECT_FALSE(state.screen());
    state.grantScreen();
    state.grantAccessibility();
    EXPECT_TRUE(state.askedScreen());
    // Three grants, two of them for the screen, but the flag rose only once, so there is one
    // signal.
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(PermissionState().askedScreen()) << "a new state starts unasked";
}

TEST_F(PermissionStateTest, OneTimerWhileWatchedAndNoneAfterward) {
    set(true, true);
    // Declared outside the inner scope so that it can tell, after the view is gone, whether the
    // timer went with it.
    QPointer<QTimer> timer;
    {
        QObject view;
        auto* state = new PermissionState(&view);
        state->watch();
        // Watching twice must not add a second timer, or the permissions would be polled at double
        // the rate.
        state->watch();
        const QList<QTimer*> timers = state->findChildren<QTimer*>();
        ASSERT_EQ(timers.size(), 1);
        EXPECT_TRUE(state->isWatching());
        EXPECT_EQ(timers.front()->interval(), 1000);
        state->stopWatching();
        EXPECT_FALSE(state->isWatching());
        // The timer is deleted at once and not merely stopped, so a view that no longer watches
        // holds none.
        EXPECT_TRUE(state->findChildren<QTimer*>().isEmpty());
        state->watch();
        timer = state->findChild<QTimer*>();
        ASSERT_TRUE(timer);
    }
    // The state is a child of the view and the timer a child of the state, so destroying the view
    // while watching takes both.
    EXPECT_FALSE(timer) << "the view gone, its state and timer are gone";
}

// ---- "Use defaults" -------------------------------------------------------

TEST(OnboardingDefaults, RestoresEveryShortcutAndStopsListening) {
    test::ShortcutWorld world;
    GlobalShortcuts& shortcuts = world.shortcuts();
    shortcuts.setShortcut(Shortcuts::captureRegion, KeyCombo{Qt::Key_F5, Qt::ControlModifier});  // changed
    shortcuts.setShortcut(Shortcuts::captureScreen, std::nullopt);                             // cleared
    shortcuts.setShortcut(Shortcuts::showDeck, KeyCombo{Qt::Key_F12, {}});                      // set, no default
    shortcuts.setShortcut(Shortcuts::optimizeClipboardHard, std::nullopt);
    ShortcutRecording& recorder = ShortcutRecording::shared();
    // Listening turns the global shortcuts off, which the two assertions below confirm, so the
    // reset has a recording to end.
    recorder.toggle(Shortcuts::liveAnnotate.name);
    ASSERT_TRUE(recorder.listening());
    ASSERT_FALSE(shortcuts.allEnabled());
    // Taken after the recording has started, so that only the effect of the reset is counted.
    const int revision = recorder.revision();

    OnboardingView::useDefaultShortcuts();

    EXPECT_FALSE(recorder.listening());
    EXPECT_TRUE(shortcuts.allEnabled()) << "the global shortcuts work again";
    // One step for the whole reset, not one for each of the shortcuts it restores.
    EXPECT_EQ(recorder.revision(), revision + 1) << "every chip redraws";
    ASSERT_EQ(ShortcutItem::all().size(), 8u);
    for (const ShortcutItem& item : ShortcutItem::all())
        EXPECT_EQ(shortcuts.shortcut(item.name), item.name.defaultCombo) << item.name.name.toStdString();
    // Its default is no binding, so restoring it removes the F12 set above.
    EXPECT_EQ(shortcuts.shortcut(Shortcuts::showDeck), std::nullopt);
}

}  // namespace
}  // namespace pelmar
