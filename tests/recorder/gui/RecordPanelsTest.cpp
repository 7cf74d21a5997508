// The recording's panels as the user sees them: the set-up pill with each
// warning, the bar in its states, the countdown and the window picker.
#include "design/PSplitButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Typeface.h"
#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "recorder/MicMeter.h"
#include "recorder/RecordBar.h"
#include "recorder/RecordCountdown.h"
#include "recorder/RecordPill.h"
#include "recorder/SetUpFakes.h"
#include "recorder/WindowPicker.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTest>

namespace pelmar::test {
namespace {

using CalloutKind = RecordPillModel::Callout::Kind;

const CaptureDevice kMic{QStringLiteral("alsa_input.builtin"), QStringLiteral("Built-in Microphone"), false};
const CaptureDevice kUsbMic{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone"), false};
const CaptureDevice kCam{QStringLiteral("/dev/v4l/by-id/usb-cam-video-index0"), QStringLiteral("Cam"), false};

// Puts the fakes in place before a test builds its model and panel. Each test declares the rig
// first, so it is destroyed last and the panels never outlive the fake screen.
class PanelRig : public SetUpFakes {
public:
    PanelRig() {
        Typeface::registerFonts();
        screen.name = QStringLiteral("test");
        // The number becomes part of the key under which a dragged pill's place is stored,
        // "panelAnchor.pill.7" in the drag test.
        screen.number = 7;
        screen.geometry = QRect(0, 0, 1440, 900);
        screen.availableGeometry = QRect(0, 0, 1440, 900);
        fakeScreens.screens = {screen};
        // Only a pointer to the member is handed over. The destructor body takes it back before
        // the members are destroyed, so no later test meets a dead screen.
        Screens::install(&fakeScreens);
        microphones.microphones = {kMic, kUsbMic};
        microphones.defaultMicrophone = kMic;
        cameras.cameras = {kCam};
    }
    ~PanelRig() { Screens::install(nullptr); }

    FakeScreens fakeScreens;
    ScreenInfo screen;
};

// The panel over the dark desktop it floats on, as a reviewer sees it.
QImage onDesktop(QWidget* panel) {
    // The ground gets the same pixel size and ratio as the shot, so the two line up pixel for
    // pixel. At ratio 2 a shot 400 pixels wide is drawn 200 units wide and still fills the ground.
    const QImage shot = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage ground(shot.size(), QImage::Format_ARGB32_Premultiplied);
    ground.setDevicePixelRatio(shot.devicePixelRatio());
    // An opaque fill gives the panel's translucent pixels a fixed colour to blend with, so the
    // picture does not depend on what lies behind the panel.
    ground.fill(QColor(58, 66, 82));
    QPainter p(&ground);
    p.drawImage(QPointF(0, 0), shot);
    return ground;
}

// An empty string means the picture matches, which is why callers expect "". Tests that pass
// further arguments call compareGolden directly.
std::string compare(QWidget* panel, const std::string& name) {
    return compareGolden(onDesktop(panel), "tests/recorder/gui/golden", name);
}

// Each case names its golden picture and the callout and marks it expects. Conditions go through
// arrange, before the model exists; what happens to a finished model goes through act.
TEST(RecordPill, CalloutsAndMarks) {
    struct Case {
        const char* name;
        std::function<void(PanelRig&)> arrange;
        std::function<void(RecordPillModel&)> act;
        std::optional<CalloutKind> callout;
        RecordPillView::MicMark mic;
        RecordPillView::CameraMark camera;
    } cases[] = {
        {"record-pill-plain", [](PanelRig&) {}, {}, std::nullopt, RecordPillView::MicMark::none,
         RecordPillView::CameraMark::none},
        {"record-pill-meter", [](PanelRig& r) { r.defaults.set(QStringLiteral("recordMicrophoneID"), kMic.id); }, {},
         std::nullopt, RecordPillView::MicMark::meter, RecordPillView::CameraMark::none},
        {"record-pill-screen", [](PanelRig& r) { r.permissions.values[Permissions::Kind::screenRecording] = false; },
         {}, CalloutKind::screen, RecordPillView::MicMark::none, RecordPillView::CameraMark::none},
        {"record-pill-failure", [](PanelRig&) {},
         [](RecordPillModel& m) { m.setFailure(QStringLiteral("No camera is connected.")); }, CalloutKind::failure,
         RecordPillView::MicMark::none, RecordPillView::CameraMark::none},
        {"record-pill-microphone",
         [](PanelRig& r) {
             // The microphone is both chosen and denied here. The meter case above chooses the
             // same one with access left alone and gets a meter instead of a warning.
             r.defaults.set(QStringLiteral("recordMicrophoneID"), kMic.id);
             r.permissions.values[Permissions::Kind::microphone] = false;
         },
         {}, CalloutKind::microphone, RecordPillView::MicMark::warning, RecordPillView::CameraMark::none},
        {"record-pill-camera",
         [](PanelRig& r) {
             r.defaults.set(QStringLiteral("recordCameraOn"), true);
             r.permissions.values[Permissions::Kind::camera] = false;
         },
         {}, CalloutKind::camera, RecordPillView::MicMark::none, RecordPillView::CameraMark::warning},
        {"record-pill-no-microphone",
         [](PanelRig& r) {
             // With the list and the default both gone, nothing can stand in for the chosen
             // microphone. In the substituted case below the default remains, so the callout names
             // a replacement instead.
             r.defaults.set(QStringLiteral("recordMicrophoneID"), kMic.id);
             r.microphones.microphones.clear();
             r.microphones.defaultMicrophone.reset();
         },
         {}, CalloutKind::noMicrophone, RecordPillView::MicMark::warning, RecordPillView::CameraMark::none},
        {"record-pill-substituted",
         [](PanelRig& r) { r.defaults.set(QStringLiteral("recordMicrophoneID"), QStringLiteral("unplugged")); }, {},
         CalloutKind::microphoneSubstituted, RecordPillView::MicMark::warning, RecordPillView::CameraMark::none},
        {"record-pill-camera-live", [](PanelRig& r) { r.defaults.set(QStringLiteral("recordCameraOn"), true); }, {},
         std::nullopt, RecordPillView::MicMark::none, RecordPillView::CameraMark::live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the defaults and permissions of one case out of the next.
        PanelRig rig;
        c.arrange(rig);
        RecordPillModel model;
        // Most cases leave act empty, and calling an empty std::function throws.
        if (c.act) c.act(model);
        RecordPill pill(model, rig.screen);
        const auto callout = model.callout();
        // Only the kind is compared, so the optional callout is reduced to an optional kind first;
        // a missing callout then equals std::nullopt.
        EXPECT_EQ(callout ? std::optional(callout->kind) : std::nullopt, c.callout);
        EXPECT_EQ(RecordPillView::micMark(model), c.mic);
        EXPECT_EQ(RecordPillView::cameraMark(model), c.camera);
        // isVisibleTo asks whether the card would show along with the pill, so the check does not
        // depend on the pill itself being on screen yet.
        EXPECT_EQ(pill.view()->calloutCard()->isVisibleTo(&pill), c.callout.has_value());
        // Without screen access Record gives way to "Allow screen recording".
        EXPECT_EQ(pill.view()->recordButton() != nullptr, c.callout != CalloutKind::screen);
        EXPECT_EQ(pill.view()->allowButton() != nullptr, c.callout == CalloutKind::screen);
        // A picture taken while the pill still grows would differ from run to run. A timeout here
        // ends the whole test, not just this case.
        ASSERT_TRUE(waitUntil([&] { return !pill.isPresenting(); }));  // grown into place
        QTest::qWait(120);  // the meter eased to its level
        pill.fit();
        EXPECT_EQ(compare(&pill, c.name), "");
    }
}

TEST(RecordPill, CalloutTextsOnThisDesktop) {
    using T = RecordPillView::CalloutText;
    // The second value of the callout is the device name. It is left empty here and turns up in
    // the text of the substituted callout below.
    EXPECT_EQ(RecordPillView::calloutText({CalloutKind::microphone, {}}),
              (T{QStringLiteral("Microphone is off for pelmar"),
                 QStringLiteral("The sound server is not answering. Pick another, or record without sound.")}));
    EXPECT_EQ(RecordPillView::calloutText({CalloutKind::camera, {}}),
              (T{QStringLiteral("Camera is off for pelmar"),
                 QStringLiteral("Your account cannot open the camera (see the video group).")}));
    EXPECT_EQ(RecordPillView::calloutText({CalloutKind::microphoneSubstituted, QStringLiteral("USB")}).detail,
              QStringLiteral("Recording with USB instead. Pick another in the microphone menu."));
    EXPECT_FALSE(RecordPillView::calloutText({CalloutKind::screen, {}}).detail.isEmpty());
}

TEST(RecordPill, MenusAndActions) {
    PanelRig rig;
    // No fake device has this ID, so the default microphone, kMic, stands in and must be the one
    // shown as chosen.
    rig.defaults.set(QStringLiteral("recordMicrophoneID"), QStringLiteral("unplugged"));
    RecordPillModel model;
    int closed = 0, recorded = 0;
    // The callbacks only count, so the pill stays open and usable after each close or record
    // request.
    model.onClose = [&] { ++closed; };
    model.onRecord = [&] { ++recorded; };
    RecordPill pill(model, rig.screen);
    RecordPillView* view = pill.view();

    // The substitute is checked, and named in the tooltip.
    QMenu* mic = view->micMenu();
    QStringList checked;
    for (QAction* a : mic->actions())
        if (a->isChecked()) checked << a->text();
    EXPECT_EQ(checked, QStringList{kMic.name});
    EXPECT_EQ(TooltipTrigger::of(view->micButton())->label(), QStringLiteral("Microphone: Built-in Microphone"));
    mic->actions().last()->trigger();  // "No microphone"
    EXPECT_FALSE(model.microphoneID());
    EXPECT_EQ(TooltipTrigger::of(view->closeButton())->key(), QStringLiteral("Esc"));

    // Escape closes the pill like its close button.
    QTest::keyClick(&pill, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    // The count carries on from the Escape above, so 2 means the button called onClose exactly
    // once more.
    view->closeButton()->click();
    EXPECT_EQ(closed, 2);

    // The mode menu names the current mode and renames Record.
    ASSERT_TRUE(view->recordButton());
    // Emitting the signal stands in for a press on the menu part of the split button, without
    // having to hit its exact place.
    emit view->recordButton()->menuRequested();
    QMenu* modes = view->modeMenu();
    // An assertion rather than an expectation, because the lines below index both actions and must
    // not run on a shorter menu.
    ASSERT_EQ(modes->actions().size(), 2);
    EXPECT_TRUE(modes->actions()[0]->isChecked());
    modes->actions()[1]->trigger();
    EXPECT_EQ(model.mode(), RecordMode::window);
    EXPECT_EQ(view->recordButton()->title(), QStringLiteral("Record window"));
    // The main part of the button reports through onRecord even after the mode has changed.
    emit view->recordButton()->triggered();
    EXPECT_EQ(recorded, 1);
}

// The bottom edge and the centre are the fixed points: a callout makes the pill taller, and all
// the extra height must go upwards so the buttons stay under the pointer.
TEST(RecordPill, AGrownCalloutKeepsTheRowWhereItWas) {
    PanelRig rig;
    RecordPillModel model;
    RecordPill pill(model, rig.screen);
    ASSERT_TRUE(waitUntil([&] { return !pill.isPresenting(); }));
    const QRect before = pill.geometry();
    // QRect::bottom() is top + height - 1, so on this 900 high screen both sides are 899.
    EXPECT_EQ(before.bottom(), rig.screen.availableGeometry.bottom());  // the bottom centre
    // Centres are whole pixels, so an odd or even width can shift them by one; hence the tolerance
    // of 1.
    EXPECT_NEAR(before.center().x(), rig.screen.availableGeometry.center().x(), 1);
    model.setFailure(QStringLiteral("No camera is connected."));
    pill.fit();
    const QRect after = pill.geometry();
    EXPECT_EQ(after.bottom(), before.bottom());
    EXPECT_GT(after.height(), before.height());
    EXPECT_NEAR(after.center().x(), before.center().x(), 1);

    // A drag is remembered for this screen; a click without a move is not.
    const QString key = QStringLiteral("panelAnchor.pill.7");
    // The point lies 5 pixels in from the left and bottom edges, measured from the grown height.
    // Pressing and releasing on the same spot must leave the key unset.
    QTest::mousePress(&pill, Qt::LeftButton, {}, QPoint(5, after.height() - 5));
    QTest::mouseRelease(&pill, Qt::LeftButton, {}, QPoint(5, after.height() - 5));
    EXPECT_FALSE(rig.defaults.string(key));
    QTest::mousePress(&pill, Qt::LeftButton, {}, QPoint(5, after.height() - 5));
    // The global position is 100 pixels left of and 100 above the press: 5 - 100 = -95, and height
    // - 5 - 100 = height - 105. NoButton says that no button caused the event, while LeftButton
    // says it is still held, which makes the move a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, after.height() - 5), pill.mapToGlobal(QPointF(-95, after.height() - 105)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&pill, &move);
    QTest::mouseRelease(&pill, Qt::LeftButton, {}, QPoint(5, after.height() - 5));
    EXPECT_TRUE(rig.defaults.string(key));

    // The card fades out before it goes.
    model.setFailure(std::nullopt);
    // Checked straight after the failure is cleared, before the event loop runs again, so the card
    // must still be there. The wait below then lets the fade finish.
    EXPECT_TRUE(pill.view()->calloutCard()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return !pill.view()->calloutCard()->isVisible(); }));
}

TEST(RecordBar, FourStates) {
    PanelRig rig;
    RecordBarModel model;
    model.setHasMicrophone(true);
    // 83.4 seconds is 60 + 23 and a fraction that the clock does not show, so the label reads
    // 01:23.
    model.setElapsed(83.4);
    model.setMicLevel(0.6f);
    RecordBar bar(model, rig.screen);
    RecordBarView* view = bar.view();
    ASSERT_TRUE(waitUntil([&] { return !bar.isPresenting(); }));
    QTest::qWait(120);
    EXPECT_EQ(view->clockLabel()->text(), QStringLiteral("01:23"));
    // The full row has nine items. The microphone and one separator are there because the model
    // was told of a microphone before the bar was built.
    EXPECT_EQ(view->rowItems(), (QStringList{QStringLiteral("grip"), QStringLiteral("recordingDot"),
                                             QStringLiteral("clock"), QStringLiteral("separator"),
                                             QStringLiteral("Microphone"), QStringLiteral("separator"),
                                             QStringLiteral("Pause"), QStringLiteral("Delete and restart"),
                                             QStringLiteral("Stop recording")}));
    bar.fit();
    EXPECT_EQ(compare(&bar, "record-bar-recording"), "");

    model.setPaused(true);
    // Index 1 is where the recording dot stood. value() gives an empty string for a row that is
    // too short, so the check fails instead of reading past the end.
    EXPECT_EQ(view->rowItems().value(1), QStringLiteral("pausedSign"));
    EXPECT_EQ(TooltipTrigger::of(view->pauseButton())->label(), QStringLiteral("Resume"));
    bar.fit();
    EXPECT_EQ(compareGolden(onDesktop(&bar), "tests/recorder/gui/golden", "record-bar-paused", 255, 0.01), "");
    model.setPaused(false);
    EXPECT_EQ(view->clockOpacity(), 1.0);  // resuming stops the blinking at once

    // Each call to onMute adds the new state, so two clicks must leave exactly true, then false.
    std::vector<bool> mutes;
    model.onMute = [&](bool m) { mutes.push_back(m); };
    view->muteButton()->click();
    EXPECT_TRUE(model.isMuted());
    bar.fit();
    EXPECT_EQ(compare(&bar, "record-bar-muted"), "");
    view->muteButton()->click();
    EXPECT_EQ(mutes, (std::vector<bool>{true, false}));

    int restarts = 0;
    model.onRestart = [&] {
        // Checked inside the callback, since the order matters: the question must already be
        // withdrawn when onRestart runs, not just afterwards.
        EXPECT_FALSE(model.isConfirmingDelete());
        ++restarts;
    };
    // The first click only asks. Keep withdraws the question without a restart, and a second round
    // through the restart button calls onRestart once.
    view->deleteButton()->click();
    EXPECT_TRUE(model.isConfirmingDelete());
    bar.fit();
    EXPECT_EQ(compare(&bar, "record-bar-confirm"), "");
    view->keepButton()->click();
    EXPECT_FALSE(model.isConfirmingDelete());
    EXPECT_EQ(restarts, 0);
    view->deleteButton()->click();
    view->restartButton()->click();
    EXPECT_EQ(restarts, 1);

    // Without a microphone the switch and its separator are left out.
    RecordBarModel plain;
    RecordBar quiet(plain, rig.screen);
    EXPECT_EQ(quiet.view()->rowItems(),
              (QStringList{QStringLiteral("grip"), QStringLiteral("recordingDot"), QStringLiteral("clock"),
                           QStringLiteral("separator"), QStringLiteral("Pause"), QStringLiteral("Delete and restart"),
                           QStringLiteral("Stop recording")}));
    EXPECT_EQ(TooltipTrigger::of(quiet.view()->stopButton())->label(), QStringLiteral("Stop"));
}

// A ticker the test advances by hand.
struct HandTicker {
    // Holds the function of the latest countdown only; each new run replaces it, so a test ticks
    // the run it started last.
    std::function<void()> tick;
    HandTicker() {
        // The countdown asks this factory for a ticker, passes in its tick function and gets back
        // an object to own. The plain QObject does nothing by itself, so time passes only when the
        // test calls tick().
        RecordCountdown::setTicker([this](std::function<void()> t) {
            tick = std::move(t);
            return std::make_unique<QObject>();
        });
    }
    // The factory captured this, so it must be withdrawn before the ticker goes.
    ~HandTicker() { RecordCountdown::setTicker({}); }
};

TEST(RecordCountdown, CountsThreeTwoOneThenGoesOn) {
    PanelRig rig;
    HandTicker ticker;
    QFuture<bool> run = RecordCountdown::run(3, rig.screen);
    RecordCountdown* panel = RecordCountdown::current();
    ASSERT_TRUE(panel);
    QTest::qWait(50);  // its layout settled, it still covers the screen
    EXPECT_EQ(panel->geometry(), rig.screen.geometry);
    EXPECT_EQ(panel->level(), WindowLevel::overlay);
    // The braces make a vector holding the one value 3; parentheses would make one with three
    // zeros.
    std::vector<int> shown{panel->remaining()};
    panel->settle();
    EXPECT_EQ(compareGolden(panel->grab().toImage(), "tests/recorder/gui/golden", "record-countdown-3", 24, 0.01), "");
    ticker.tick();
    shown.push_back(panel->remaining());
    ticker.tick();
    shown.push_back(panel->remaining());
    // Two ticks have brought the count from 3 to 1, and 1 still gets its full turn. The third tick
    // ends the run, so remaining() is not read after it.
    EXPECT_FALSE(run.isFinished());
    ticker.tick();
    EXPECT_EQ(shown, (std::vector<int>{3, 2, 1}));
    // result() blocks until there is a value, so the test first makes sure that the run has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    EXPECT_TRUE(run.result());
}

TEST(RecordCountdown, ClickEscapeOrCancelEndIt) {
    PanelRig rig;
    HandTicker ticker;
    {
        QFuture<bool> run = RecordCountdown::run(3, rig.screen);
        RecordCountdown* panel = RecordCountdown::current();
        QWidget* view = panel->childAt(QPoint(700, 800));
        ASSERT_TRUE(view);
        // QTest sends the click straight to the widget it is given, so the child under the point
        // is looked up and the point mapped into its coordinates.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->mapFrom(panel, QPoint(700, 800)));
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
        EXPECT_FALSE(run.result());
    }
    {
        QFuture<bool> run = RecordCountdown::run(3, rig.screen);
        // A QPointer turns null if the panel is deleted, so later checks can tell whether it still
        // exists once the countdown has ended.
        QPointer<RecordCountdown> panel = RecordCountdown::current();
        QTest::keyClick(panel.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
        EXPECT_FALSE(run.result());
    }
    {
        QFuture<bool> run = RecordCountdown::run(1, rig.screen);
        QPointer<RecordCountdown> panel = RecordCountdown::current();
        // Starting from 1, a single tick completes the countdown with true.
        ticker.tick();
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
        if (panel) QTest::keyClick(panel.data(), Qt::Key_Escape);  // a late Escape changes nothing
        EXPECT_TRUE(run.result());
    }
    {
        QFuture<bool> run = RecordCountdown::run(3, rig.screen);
        QPointer<RecordCountdown> panel = RecordCountdown::current();
        run.cancel();
        // Cancelling through the future must take the panel away too; deleted and merely hidden
        // both count.
        ASSERT_TRUE(waitUntil([&] { return !panel || !panel->isVisible(); }));
    }
}

// The windows are listed front to back and overlap where x is 600 to 799 and y is 400 to 549. The
// screen starts at 0,0, so points in the view and the window rectangles share coordinates.
TEST(WindowPicker, HighlightsTheWindowUnderThePointer) {
    PanelRig rig;
    const std::vector<WindowPicking::PickableWindow> windows{
        {1, QRect(200, 150, 600, 400), QStringLiteral("Firefox")},
        {2, QRect(600, 400, 500, 350), QStringLiteral("Window")},
    };
    std::vector<quint32> picked;
    int cancelled = 0;
    WindowPicker picker([&](quint32 id) { picked.push_back(id); }, [&] { ++cancelled; }, windows);
    ASSERT_EQ(picker.panels().size(), 1u);
    WindowPickerView* view = picker.panels().front();
    view->hover({700, 450});  // both: the front one
    ASSERT_TRUE(view->hovered());
    EXPECT_EQ(view->hovered()->id, 1u);
    const int redraws = view->redraws();
    // This point is in the overlap too, so the front window stays highlighted and the redraw count
    // must not move.
    view->hover({710, 460});
    EXPECT_EQ(view->redraws(), redraws);  // the same window: no redraw
    EXPECT_EQ(compare(view, "record-window-picker"), "");
    // x 1000 is beyond the first window, which ends at 799, and inside the second, which spans 600
    // to 1099, so ID 2 is picked.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(1000, 700));
    EXPECT_EQ(picked, std::vector<quint32>{2});
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(50, 50));  // on no window
    EXPECT_EQ(picked.size(), 1u);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    // The picks and Escape above left the panel in use; close() empties the list, so view is not
    // touched after it.
    picker.close();
    EXPECT_TRUE(picker.panels().empty());
}

}  // namespace
}  // namespace pelmar::test
