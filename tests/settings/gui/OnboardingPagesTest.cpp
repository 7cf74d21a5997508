// The first-run window's view offscreen: pictures of its five steps and of
// the permissions page with nothing granted, a missing video, the tour's
// shortcut, the way back, the login switch.
#include "design/GrantedLabel.h"
#include "design/Keycap.h"
#include "design/LoopingVideo.h"
#include "design/PLabel.h"
#include "design/SwitchToggle.h"
#include "design/core/SteppedTime.h"
#include "design/core/Typeface.h"
#include "platform/Permissions.h"
#include "platform/core/SystemLog.h"
#include "settings/OnboardingPages.h"
#include "settings/OnboardingPresenter.h"
#include "settings/OnboardingView.h"
#include "settings/PermissionState.h"
#include "settings/PermissionsPage.h"
#include "settings/SettingsTestSupport.h"
#include "settings/SnapshotMode.h"
#include "shell/LoginItem.h"
#include "shell/Shortcuts.h"
#include "shell/StatusItem.h"
#include "shell/VideoClips.h"
#include "shell/core/CaptureFailure.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using OnboardingSteps::Step;
using Permission = PermissionCards::Permission;

// The view at rest, drawn as the snapshot mode draws it.
QImage settled(OnboardingView& view) {
    // The clock is local to the call, so each picture gets a fresh one, and it has to be installed
    // before the render that takes it.
    SteppedTime time;
    time.install();
    return SnapshotMode::render(view, time);
}

// Fixture that replaces process-wide hooks: the permission provider, the still-video flag, the log
// sink and the tray query. Whatever a test or SetUp sets there outlives the fixture object, so
// TearDown has to put each of them back.
class OnboardingPagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Typeface::registerFonts();
        // The clip readers are installed once for the suite, because the welcome and tour pages
        // need them to get a picture from their videos.
        VideoClips::install();
    }
    static void TearDownTestSuite() { ClipReaders::install({}); }

    void SetUp() override {
        Permissions::install(&permissions_);
        LoopingVideo::setStill(true);  // the first frame, the same every run
        // The sink captures this fixture, so it must be removed in TearDown before the fixture is
        // destroyed.
        SystemLog::setSink([this](const QString& line) { logged_ << line; });
        StatusItem::setTrayQuery([] { return true; });  // the offscreen platform has no tray
    }
    // Also clears the video folder and WAYLAND_DISPLAY, which single tests set. Doing it here
    // covers a test that leaves early through a failed ASSERT, so the next one starts from the
    // same state.
    void TearDown() override {
        StatusItem::setTrayQuery({});
        SystemLog::setSink({});
        OnboardingPages::setVideoFolder({});
        LoopingVideo::setStill(false);
        Permissions::install(nullptr);
        qunsetenv("WAYLAND_DISPLAY");
    }

    // Changes only the fake's stored answers. A view that is already built shows them once its
    // PermissionState looks again, for example when a grant button is pressed.
    void grant(bool screen, bool accessibility) {
        permissions_.values[Permissions::Kind::screenRecording] = screen;
        permissions_.values[Permissions::Kind::accessibility] = accessibility;
    }

    // Searches the current content, so the result is null when another step is shown. The page
    // belongs to the view and must not be kept across a step change.
    static PermissionsPage* permissionsPage(OnboardingView& view) {
        return view.content()->findChild<PermissionsPage*>();
    }

    // Declared first, so the shortcut world is built before the other members and destroyed after
    // them.
    test::ShortcutWorld world_;
    FakePermissions permissions_;
    QStringList logged_;
};

// compareGolden returns an empty string for a match, so comparing with "" prints whatever it
// returned when a picture differs.
TEST_F(OnboardingPagesTest, GoldenSteps) {
    std::vector<Onboarding::Snapshot> shots = Onboarding::snapshots();
    ASSERT_EQ(shots.size(), 5u);
    for (Onboarding::Snapshot& shot : shots) {
        EXPECT_EQ(shot.view->size(), QSize(800, 560));
        const QImage image = settled(*shot.view);
        EXPECT_EQ(test::compareGolden(image, "tests/settings/gui/golden", shot.name.toStdString()), "");
    }
    // A missing onboarding video logs a line, so an empty log also shows that no picture was taken
    // with a clip missing.
    EXPECT_TRUE(logged_.isEmpty()) << logged_.join('\n').toStdString();
}

TEST_F(OnboardingPagesTest, NothingGrantedSaysWhyAndHoldsContinue) {
    grant(false, false);
    // Set before the view is built, because the reason shown for a refused screen depends on the
    // session: the expected text below is the one for Wayland.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    OnboardingView view(Step::permissions);
    const QImage image = settled(view);
    EXPECT_EQ(test::compareGolden(image, "tests/settings/gui/golden", "onboarding-permissions-refused"), "");
    PermissionsPage* page = permissionsPage(view);
    ASSERT_TRUE(page);
    // Compared with the text that capture itself gives for this denial, so the page and the
    // capture error cannot drift apart.
    EXPECT_EQ(page->detail(Permission::screen), Capture::describe(ScreenDenial::waylandSession));
    EXPECT_EQ(page->detail(Permission::accessibility),
              QStringLiteral("Lets scrolling capture scroll the page for you. Without it you scroll by hand."));
    for (Permission p : {Permission::screen, Permission::accessibility}) {
        EXPECT_TRUE(page->grantButton(p)->isVisible());
        EXPECT_FALSE(page->grantedLabel(p)->isVisible());
    }
    // While Continue is held there is no button with that title at all: a DisabledPill stands in
    // its place, so the lookup gives null.
    EXPECT_EQ(view.button(OnboardingSteps::continueTitle), nullptr);
    EXPECT_NE(view.content()->findChild<DisabledPill*>(), nullptr);

    // Asked, still refused: Continue works. Then the session changes.
    page->grantButton(Permission::screen)->click();
    // The fake still answers no, yet the press alone counts as having asked, and that is enough to
    // release Continue.
    EXPECT_TRUE(view.permissions().askedScreen());
    ASSERT_NE(view.button(OnboardingSteps::continueTitle), nullptr);
    grant(true, true);
    // This press looks again at both permissions, not only its own, so the screen card turns to
    // granted without a second press.
    page->grantButton(Permission::accessibility)->click();
    // The granted labels need time to settle: the accessibility label is done only when it no
    // longer carries a graphics effect.
    ASSERT_TRUE(test::waitUntil([&] {
        return page->grantedLabel(Permission::screen)->isVisible() &&
               page->grantedLabel(Permission::accessibility)->graphicsEffect() == nullptr;
    }));
    EXPECT_FALSE(page->grantButton(Permission::screen)->isVisible());
    // Once granted, the line returns from the reason for the refusal to what the permission is
    // for.
    EXPECT_EQ(page->detail(Permission::screen), QStringLiteral("So pelmar can see your screen when you capture."));
}

TEST_F(OnboardingPagesTest, AMissingVideoIsLoggedEachTimeAndKeepsItsPlace) {
    OnboardingView withClips(Step::welcome);
    settled(withClips);
    const LoopingVideo* present = withClips.content()->findChild<LoopingVideo*>();
    ASSERT_TRUE(present);
    EXPECT_TRUE(present->hasPicture());
    // Mapped to view coordinates, so the place can be compared with that of a video in a different
    // view.
    const QRect where(present->mapTo(&withClips, QPoint()), present->size());

    test::TempHome empty;
    // The empty folder must be in place before the second view is built, since building the
    // welcome page is what looks for the clip.
    OnboardingPages::setVideoFolder(QString::fromStdString(empty.path().string()));
    OnboardingView view(Step::welcome);
    settled(view);
    // Exactly one line after building and drawing: rendering the page does not report the same gap
    // again.
    EXPECT_EQ(logged_, QStringList{"pelmar: onboarding video welcome.mp4 is missing"});
    const LoopingVideo* missing = view.content()->findChild<LoopingVideo*>();
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->hasPicture());
    EXPECT_EQ(QRect(missing->mapTo(&view, QPoint()), missing->size()), where) << "the page keeps its layout";
    // A 16:9 frame, 576 / 16 = 36 and 324 / 9 = 36, held even when there is no clip to take a size
    // from.
    EXPECT_EQ(where.size(), QSize(576, 324));

    // Each move builds its page anew, so the tour reports its own clip and the return to welcome
    // reports the first one a second time. Nothing remembers that it was logged before.
    view.go(Step::tour);
    view.go(Step::welcome);
    EXPECT_EQ(logged_, (QStringList{"pelmar: onboarding video welcome.mp4 is missing",
                                    "pelmar: onboarding video record.mp4 is missing",
                                    "pelmar: onboarding video welcome.mp4 is missing"}));
}

TEST_F(OnboardingPagesTest, TheTourShowsTheRecordingShortcutOrNone) {
    {
        // The inner scope ends this view before the shortcut changes, so the second half tests a
        // newly built page and not a live update.
        OnboardingView view(Step::tour);
        const KeyComboView* caps = view.content()->findChild<KeyComboView*>();
        ASSERT_TRUE(caps);
        EXPECT_EQ(caps->glyphs(), (QStringList{"Ctrl", "Shift", "6"}));
    }
    // An empty value unbinds the shortcut and does not bring back the default, so the page shows
    // "None" and not Ctrl Shift 6.
    world_.shortcuts().setShortcut(Shortcuts::recordScreen, std::nullopt);
    OnboardingView view(Step::tour);
    const KeyComboView* caps = view.content()->findChild<KeyComboView*>();
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->glyphs(), QStringList{"None"});
}

TEST_F(OnboardingPagesTest, BackFromTheTourLeadsToTheWelcomeAndItsButtonForward) {
    OnboardingView view(Step::tour);
    view.show();
    QAbstractButton* back = view.button(QStringLiteral("Back"));
    ASSERT_TRUE(back);
    // The press replaces the page, so the buttons are looked up afresh below and this pointer is
    // not used again.
    back->click();
    EXPECT_EQ(view.step(), Step::welcome);
    EXPECT_EQ(view.button(QStringLiteral("Back")), nullptr) << "the welcome page has no footer";
    QAbstractButton* start = view.button(OnboardingSteps::getStarted);
    ASSERT_TRUE(start);
    start->click();
    // The step changes at once while the fade is still running, so step() already tells the
    // destination before isSwitching() turns false.
    EXPECT_EQ(view.step(), Step::tour);
    EXPECT_TRUE(view.isSwitching()) << "a cross-fade from the welcome page";
    EXPECT_TRUE(test::waitUntil([&] { return !view.isSwitching(); }));
}

// Without a tray nothing says "system tray" as if there were one: the page
// names the shortcuts that reach the program and how to open its settings.
TEST_F(OnboardingPagesTest, WithoutATrayTheLastStepSaysHowToReachTheProgram) {
    // Joins the labels with line breaks, so a phrase is found only when it stands whole inside one
    // label, and a failure can print the full text.
    const auto texts = [](const OnboardingView& view) {
        QStringList all;
        for (const QLabel* label : view.content()->findChildren<QLabel*>()) all << label->text();
        return all.join(u'\n');
    };
    // Overrides the answer from SetUp, and must come before the view is built for the page to
    // choose its wording without a tray.
    StatusItem::setTrayQuery([] { return false; });
    {
        OnboardingView view(Step::done);
        const QImage image = settled(view);
        EXPECT_EQ(test::compareGolden(image, "tests/settings/gui/golden", "onboarding-done-without-tray"), "");
        EXPECT_FALSE(texts(view).contains(QStringLiteral("lives in your system tray"))) << texts(view).toStdString();
        EXPECT_TRUE(texts(view).contains(QStringLiteral("Run pelmar again any time to open Settings.")))
            << texts(view).toStdString();
        QStringList caps;
        for (const KeyComboView* combo : view.content()->findChildren<KeyComboView*>())
            caps << combo->glyphs().join(u'+');
        // Region capture first, then recording, then the command to run, drawn as a key cap too.
        // Each view's glyphs are joined with plus signs, so Ctrl, Shift, 8 reads as one entry.
        EXPECT_EQ(caps, (QStringList{"Ctrl+Shift+8", "Ctrl+Shift+6", "pelmar"}));
        EXPECT_NE(view.content()->findChild<SwitchToggle*>(), nullptr) << "the login switch stays";
    }
    // Without the region shortcut the full-screen one stands in; without either, "None".
    const auto firstCaps = [](const OnboardingView& view) {
        const KeyComboView* caps = view.content()->findChild<KeyComboView*>();
        // The glyphs are copied out before the temporary view passed in is destroyed. With no caps
        // at all the list is empty, which fails the comparison and does not crash.
        return caps ? caps->glyphs() : QStringList();
    };
    world_.shortcuts().setShortcut(Shortcuts::captureRegion, std::nullopt);
    // A new view for each check, since each must read the shortcuts as they stand now: region is
    // unbound, so the full-screen keys come first.
    EXPECT_EQ(firstCaps(OnboardingView(Step::done)), (QStringList{"Ctrl", "Shift", "9"}));
    world_.shortcuts().setShortcut(Shortcuts::captureScreen, std::nullopt);
    EXPECT_EQ(firstCaps(OnboardingView(Step::done)), QStringList{"None"});

    StatusItem::setTrayQuery([] { return true; });
    OnboardingView trayed(Step::done);
    EXPECT_TRUE(texts(trayed).contains(QStringLiteral("pelmar lives in your system tray.")));
}

TEST_F(OnboardingPagesTest, TheLoginSwitchShowsTheAutostartEntry) {
    OnboardingView view(Step::done);
    auto* toggle = view.content()->findChild<SwitchToggle*>();
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Open pelmar at login"));
    EXPECT_FALSE(toggle->isChecked());
    view.show();
    toggle->click();
    // The entry and the switch are checked separately after each press, so a switch that moves
    // without writing or removing the entry is caught.
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_FALSE(toggle->isChecked());
}

}  // namespace
}  // namespace pelmar
