// The recording flow on stand-ins for its panels, the countdown and the
// recorder: every phase, a toggle in each, and the ways a take ends.
#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "recorder/ScreenRecordingFlow.h"
#include "recorder/SetUpFakes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

namespace pelmar::test {
namespace {

using Phase = RecordingFlow::Phase;

// What the stand-ins saw, in order.
struct Log {
    // Kept in call order, so a test can compare the positions of two entries as well as look for
    // one.
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
    bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    long count(const std::string& e) const { return std::count(events.begin(), events.end(), e); }
};

// Serves as both the pill and the bar, told apart by the name that starts each entry. It logs
// being shown when constructed and logs dismissal only through dismiss(), so destroying a panel
// leaves no trace in the log.
class FakePanel final : public ScreenRecordingFlow::Panel {
public:
    FakePanel(Log& log, std::string name, ScreenInfo screen) : log_(log), name_(std::move(name)), screen_(screen) {
        log_.add(name_ + " shown on " + screen_.name.toStdString());
    }
    void dismiss() override { log_.add(name_ + " dismissed"); }
    void bringToFront() override { log_.add(name_ + " to front"); }
    std::optional<ScreenInfo> screen() const override { return screen_; }

private:
    // A reference to the rig's log, so a panel must not outlive the rig that showed it.
    Log& log_;
    std::string name_;
    ScreenInfo screen_;
};

// A recorder that never finishes anything by itself. start() and stop() keep their callbacks, and
// the test calls started or stopped when it wants that step to end, which lets it look at the flow
// in between.
class FakeFlowRecorder final : public ScreenRecorder {
public:
    explicit FakeFlowRecorder(Log& log) : log_(log) {}
    bool isPaused() const override { return paused; }
    double elapsed() const override { return 0; }
    bool isMicMuted() const override { return muted; }
    void setMicMuted(bool m) override {
        muted = m;
        log_.add(m ? "muted" : "unmuted");
    }
    void start(const RecordingOptions& o, Started done) override {
        options = o;
        // Held rather than called, so the flow stays in its countdown phase until the test reports
        // a start or an error.
        started = std::move(done);
        log_.add("recorder start");
    }
    void pause() override {
        paused = true;
        log_.add("recorder pause");
    }
    void resume() override {
        paused = false;
        log_.add("recorder resume");
    }
    void stop(Stopped done) override {
        // Held as well, which keeps the flow in finishing until the test hands over a session.
        // Calling it before stop() has run would call an empty function and throw.
        stopped = std::move(done);
        log_.add("recorder stop");
    }

    Log& log_;
    RecordingOptions options;
    Started started;
    Stopped stopped;
    bool paused = false;
    bool muted = false;
};

// The package path is only a label, because the rig's removePackage logs the file name and touches
// no disk. "first" becomes /library/first.pelmarproj and is logged as "remove first.pelmarproj".
RecordingSession takeNamed(const QString& name) {
    RecordingSession s;
    s.folderName = name;
    s.packageURL = std::filesystem::path("/library") / (name.toStdString() + ".pelmarproj");
    return s;
}

// Nothing runs an event loop during a test, so queued events are delivered here by hand. The
// repeated passes give events posted by earlier handlers their turn too.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class FlowRig : public SetUpFakes {
public:
    FlowRig() {
        // Two screens side by side, left covering x 0 to 1919 and right 1920 to 3839. Their
        // numbers differ so that a test can tell from the source which one was chosen.
        left.name = QStringLiteral("left");
        left.number = 11;
        left.geometry = left.availableGeometry = QRect(0, 0, 1920, 1080);
        right.name = QStringLiteral("right");
        right.number = 22;
        right.geometry = right.availableGeometry = QRect(1920, 0, 1920, 1080);

        ScreenRecordingFlow::Parts p;
        p.makeRecorder = [this] {
            auto r = std::make_unique<FakeFlowRecorder>(log);
            // The flow owns the recorder and this pointer only watches it, so it is good only
            // while the flow keeps that recorder. A later take overwrites it.
            recorder = r.get();
            ++recorders;
            return r;
        };
        p.makePillModel = [] { return std::make_unique<RecordPillModel>(); };
        p.showPill = [this](RecordPillModel&, const ScreenInfo& s) -> std::unique_ptr<ScreenRecordingFlow::Panel> {
            return std::make_unique<FakePanel>(log, "pill", s);
        };
        p.openPicker = [this](std::function<void(quint32)> pick, std::function<void()> cancel)
            -> std::unique_ptr<ScreenRecordingFlow::Picker> {
            struct P final : ScreenRecordingFlow::Picker {
                Log& log;
                explicit P(Log& l) : log(l) {}
                void close() override { log.add("picker closed"); }
            };
            log.add("picker opened");
            // Each opening replaces both callbacks, so onPick and onCancelPick belong to the
            // latest picker.
            onPick = std::move(pick);
            onCancelPick = std::move(cancel);
            return std::make_unique<P>(log);
        };
        p.countdown = [this](int seconds, const ScreenInfo& s) {
            log.add("countdown " + std::to_string(seconds) + " on " + s.name.toStdString());
            // A new promise for each countdown, so a restart cannot see the result of the earlier
            // one. The test ends a countdown with addResult and finish: true lets it run out,
            // false cancels it.
            countdown = std::make_shared<QPromise<bool>>();
            countdown->start();
            return countdown->future();
        };
        p.showBar = [this](RecordBarModel& m, const ScreenInfo& s) -> std::unique_ptr<ScreenRecordingFlow::Panel> {
            // The flow's own model, kept so that tests can press the bar's buttons through its
            // callbacks.
            barModel = &m;
            return std::make_unique<FakePanel>(log, "bar", s);
        };
        p.openBubble = [this](const std::optional<QString>& id, const ScreenInfo&)
            -> std::expected<std::unique_ptr<ScreenRecordingFlow::Bubble>, QString> {
            // Fails before a bubble is made, so nothing is logged and the flow gets only the text.
            if (bubbleFails) return std::unexpected(QStringLiteral("No camera is connected."));
            struct B final : ScreenRecordingFlow::Bubble {
                Log& log;
                QString id;
                B(Log& l, QString i) : log(l), id(std::move(i)) { log.add("bubble shown"); }
                QString deviceID() const override { return id; }
                void hide(bool) override { log.add("bubble hidden"); }
            };
            return std::make_unique<B>(log, id.value_or(QString()));
        };
        p.showCard = [this](const RecordingSession& s) { log.add("card " + s.folderName.toStdString()); };
        p.alert = [this](const QString& title, const QString& text, std::function<void()> dismissed) {
            log.add("alert " + title.toStdString());
            // Stored before dismissed runs, so the text is already there for whatever the
            // dismissal sets off.
            alertTexts.push_back(text);
            // Normally an alert is dismissed at once, inside the call. With holdAlerts the
            // callback waits in pendingAlert, which shows what the flow puts off until the user
            // has answered. The callback may be empty, hence the check before calling it.
            if (holdAlerts) pendingAlert = std::move(dismissed);
            else if (dismissed) dismissed();
        };
        p.removePackage = [this](const std::filesystem::path& package) {
            // Logged whether or not the removal succeeds, so this entry shows an attempt and not a
            // result.
            log.add("remove " + package.filename().string());
            return removeSucceeds;
        };
        p.screens = [this] { return std::vector<ScreenInfo>{left, right}; };
        p.pointer = [this] { return pointer; };
        flow = std::make_unique<ScreenRecordingFlow>(std::move(p));
    }
    // Ends the flow while the log and the other fields still exist, since its parts capture the
    // rig and its panels write to the log.
    ~FlowRig() { flow.reset(); }

    // Idle to recording in screen mode.
    void recordScreen() {
        flow->toggle();
        flow->pillModel()->onRecord();
        countdown->addResult(true);
        countdown->finish();
        // The recorder is made only once the countdown's result has been delivered. Without this
        // the next line would go through a null pointer.
        settle();
        recorder->started({});
    }

    ScreenInfo left, right;
    // x 2500 lies between 1920 and 3839, so the pointer is on the right screen, and the tests
    // expect the pill, the countdown and the bar there.
    QPoint pointer{2500, 500};
    Log log;
    FakeFlowRecorder* recorder = nullptr;
    int recorders = 0;
    RecordBarModel* barModel = nullptr;
    std::shared_ptr<QPromise<bool>> countdown;
    std::function<void(quint32)> onPick;
    std::function<void()> onCancelPick;
    // These switches are read when a part is called, so a test can set them after building the
    // rig, as long as it does so before the step they affect.
    bool bubbleFails = false;
    bool removeSucceeds = true;
    bool holdAlerts = false;
    std::function<void()> pendingAlert;
    std::vector<QString> alertTexts;
    std::unique_ptr<ScreenRecordingFlow> flow;
};

TEST(RecordingFlow, TogglingIdleAndPicking) {
    FlowRig rig;
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    rig.flow->toggle();
    EXPECT_EQ(rig.flow->phase(), Phase::picking);
    EXPECT_TRUE(rig.log.has("pill shown on right"));  // the screen under the pointer
    EXPECT_FALSE(rig.flow->isRecording());
    rig.flow->toggle();
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    EXPECT_TRUE(rig.log.has("pill dismissed"));
    EXPECT_FALSE(rig.flow->hasPill());
    // Opening and closing the set-up makes no recorder.
    EXPECT_EQ(rig.recorders, 0);
}

TEST(RecordingFlow, ScreenTakeFromRecordToTheCard) {
    FlowRig rig;
    rig.flow->toggle();
    rig.flow->pillModel()->onRecord();
    EXPECT_EQ(rig.flow->phase(), Phase::countdown);
    EXPECT_TRUE(rig.log.has("countdown 3 on right"));
    EXPECT_TRUE(rig.log.has("pill dismissed"));
    // Refers to the flow's own options, which are gone once the take ends, so it is read only
    // during the countdown.
    const RecordingOptions& o = *rig.flow->options();
    // 22 is the number of the right screen, where the pointer is.
    EXPECT_EQ(o.source, RecordingSource::display(22));
    EXPECT_EQ(o.framesPerSecond, 60);
    EXPECT_TRUE(o.showsClicks);
    EXPECT_FALSE(o.capturesSystemAudio);
    EXPECT_EQ(o.countdownSeconds, 3);
    EXPECT_FALSE(o.microphoneID);
    EXPECT_EQ(rig.recorders, 0);  // nothing records during the countdown

    rig.countdown->addResult(true);
    rig.countdown->finish();
    settle();
    EXPECT_EQ(rig.flow->phase(), Phase::countdown);  // until the recorder has started
    ASSERT_EQ(rig.recorders, 1);
    EXPECT_TRUE(rig.log.has("bar shown on right"));
    EXPECT_FALSE(rig.barModel->hasMicrophone());
    // An empty result means the start succeeded; a failed start passes an error instead.
    rig.recorder->started({});
    EXPECT_EQ(rig.flow->phase(), Phase::recording);
    EXPECT_TRUE(rig.flow->isRecording());

    // The bar's actions reach the recorder.
    rig.barModel->onPause();
    EXPECT_TRUE(rig.barModel->isPaused());
    rig.barModel->onResume();
    EXPECT_FALSE(rig.barModel->isPaused());
    rig.barModel->onMute(true);
    EXPECT_TRUE(rig.recorder->muted);
    // 2.5 seconds reads 00:02, so the half second is not rounded up to 00:03.
    rig.recorder->onElapsed(2.5);
    EXPECT_EQ(rig.barModel->clock(), QStringLiteral("00:02"));

    rig.flow->toggle();
    EXPECT_EQ(rig.flow->phase(), Phase::finishing);
    EXPECT_TRUE(rig.log.has("bar dismissed"));
    rig.flow->toggle();  // finishing: nothing
    // Counted rather than looked up, because a second stop would leave has() just as true.
    EXPECT_EQ(rig.log.count("recorder stop"), 1);
    rig.recorder->stopped(takeNamed(QStringLiteral("take")));
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    EXPECT_TRUE(rig.log.has("card take"));
    // The flow has let go of its recorder, so rig.recorder must not be used from here on.
    EXPECT_FALSE(rig.flow->recorder());
    EXPECT_FALSE(rig.flow->options());
}

// A take records the microphone and the camera that are live in the set-up:
// chosen, there, and allowed.
TEST(RecordingFlow, TheTakeRecordsOnlyTheDevicesLiveInTheSetUp) {
    const CaptureDevice mic{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone"), false};
    const CaptureDevice cam{QStringLiteral("/dev/video0"), QStringLiteral("Cam"), false};
    // Each case starts from a microphone and a camera that are chosen, connected and allowed, and
    // arrange takes at most one of these conditions away. The expected IDs are empty where the
    // take must leave that device out.
    const struct {
        const char* name;
        std::function<void(FlowRig&)> arrange;
        bool micLive;
        std::optional<QString> microphoneID, cameraID;
    } kLiveCases[] = {
        {"microphone and camera", [](FlowRig&) {}, true, mic.id, cam.id},
        {"microphone refused", [](FlowRig& r) { r.permissions.values[Permissions::Kind::microphone] = false; }, false,
         std::nullopt, cam.id},
        {"no microphone connected", [](FlowRig& r) { r.microphones.microphones.clear(); }, false, std::nullopt, cam.id},
        {"camera refused", [](FlowRig& r) { r.permissions.values[Permissions::Kind::camera] = false; }, true, mic.id,
         std::nullopt},
    };
    for (const auto& c : kLiveCases) {
        // A new rig for each case, so a refusal or a missing device does not carry over to the
        // next.
        FlowRig rig;
        rig.microphones.microphones = {mic};
        rig.cameras.cameras = {cam};
        rig.defaults.set(QStringLiteral("recordMicrophoneID"), mic.id);
        rig.defaults.set(QStringLiteral("recordCameraOn"), true);
        // Runs after the devices and choices are in place, so it can take one away, and before the
        // toggle, so the pill opens on the changed state. The stored microphone choice stays even
        // where the device is gone.
        c.arrange(rig);
        rig.flow->toggle();
        EXPECT_EQ(rig.flow->pillModel()->micIsLive(), c.micLive) << c.name;
        rig.flow->pillModel()->onRecord();
        // Asserted because the next two lines read through the optional.
        ASSERT_TRUE(rig.flow->options()) << c.name;
        EXPECT_EQ(rig.flow->options()->microphoneID, c.microphoneID) << c.name;
        EXPECT_EQ(rig.flow->options()->cameraID, c.cameraID) << c.name;
    }
}

TEST(RecordingFlow, ToggleDuringTheCountdownCancelsIt) {
    FlowRig rig;
    rig.flow->toggle();
    rig.flow->pillModel()->onRecord();
    rig.flow->toggle();
    // The countdown's promise was never finished by the test, so this gives any late event from
    // the cancelled countdown a chance to start a recorder by mistake.
    settle();
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    EXPECT_EQ(rig.recorders, 0);
    EXPECT_FALSE(rig.flow->options());

    // A click or Escape on the countdown ends it the same way.
    rig.flow->toggle();
    rig.flow->pillModel()->onRecord();
    rig.countdown->addResult(false);
    rig.countdown->finish();
    settle();
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    EXPECT_EQ(rig.recorders, 0);
}

TEST(RecordingFlow, AToggleWhileTheRecorderStartsIsHeld) {
    FlowRig rig;
    rig.flow->toggle();
    rig.flow->pillModel()->onRecord();
    rig.countdown->addResult(true);
    rig.countdown->finish();
    settle();
    rig.flow->toggle();  // after the countdown, before the take runs
    EXPECT_EQ(rig.flow->phase(), Phase::countdown);
    EXPECT_FALSE(rig.log.has("recorder stop"));
    rig.recorder->started({});
    // No second toggle is needed: the held one takes effect as soon as the start is reported, and
    // the flow goes straight on to stopping.
    EXPECT_EQ(rig.flow->phase(), Phase::finishing);
    EXPECT_TRUE(rig.log.has("recorder stop"));
}

TEST(RecordingFlow, AFailingStartEndsIdleWithOneAlert) {
    FlowRig rig;
    rig.flow->toggle();
    rig.flow->pillModel()->onRecord();
    rig.countdown->addResult(true);
    rig.countdown->finish();
    settle();
    // A failure report while starting is not a running take's.
    rig.recorder->onFailure(RecorderError::of(RecorderError::Kind::sourceUnavailable));
    EXPECT_FALSE(rig.log.has("alert Recording stopped"));
    rig.recorder->started(std::unexpected(RecorderError::of(RecorderError::Kind::sourceUnavailable)));
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    // One alert in all for the start, although the recorder reported the trouble twice, through
    // onFailure and through started.
    EXPECT_EQ(rig.log.count("alert Could not start recording"), 1);
    EXPECT_TRUE(rig.log.has("bar dismissed"));
    // The reason stays readable under the title.
    EXPECT_EQ(rig.alertTexts.back(), RecorderError::of(RecorderError::Kind::sourceUnavailable).description());
    // The comparison above would also hold if both texts were empty, so this makes sure there is a
    // reason to read.
    EXPECT_FALSE(rig.alertTexts.back().isEmpty());
}

TEST(RecordingFlow, WindowModePicksAfterACancel) {
    FlowRig rig;
    rig.flow->toggle();
    rig.flow->pillModel()->setMode(RecordMode::window);
    rig.flow->pillModel()->onRecord();
    EXPECT_TRUE(rig.flow->hasPicker());
    // In window mode Record only opens the picker. The countdown waits until a window has been
    // picked.
    EXPECT_EQ(rig.flow->phase(), Phase::picking);
    rig.onCancelPick();
    EXPECT_FALSE(rig.flow->hasPicker());
    EXPECT_TRUE(rig.log.has("pill to front"));
    EXPECT_EQ(rig.flow->phase(), Phase::picking);

    rig.flow->pillModel()->onRecord();  // a fresh picker
    EXPECT_EQ(rig.log.count("picker opened"), 2);
    // Reaches the second picker's callback. The number has to arrive unchanged in the source
    // checked below.
    rig.onPick(0x400007);
    EXPECT_FALSE(rig.flow->hasPicker());
    EXPECT_EQ(rig.flow->phase(), Phase::countdown);
    EXPECT_EQ(rig.flow->options()->source, RecordingSource::window(0x400007));
    EXPECT_TRUE(rig.log.has("countdown 3 on right"));  // on the pill's screen

    // Toggling while picking closes the picker too.
    FlowRig again;
    again.flow->toggle();
    again.flow->pillModel()->setMode(RecordMode::window);
    again.flow->pillModel()->onRecord();
    again.flow->toggle();
    EXPECT_TRUE(again.log.has("picker closed"));
    EXPECT_EQ(again.flow->phase(), Phase::idle);
}

TEST(RecordingFlow, RestartRunsANewCountdownWithTheSameOptions) {
    FlowRig rig;
    rig.recordScreen();
    // A copy, since the flow's own options could change during the restart and a reference would
    // then compare them with themselves.
    const RecordingOptions before = *rig.flow->options();
    rig.barModel->onRestart();
    // A restart first stops the running take. The old package is removed and the new countdown
    // begins only after the recorder has handed over its session.
    EXPECT_EQ(rig.flow->phase(), Phase::finishing);
    rig.recorder->stopped(takeNamed(QStringLiteral("first")));
    EXPECT_TRUE(rig.log.has("remove first.pelmarproj"));
    EXPECT_EQ(rig.flow->phase(), Phase::countdown);
    // One from recordScreen() and one from the restart.
    EXPECT_EQ(rig.log.count("countdown 3 on right"), 2);
    EXPECT_EQ(*rig.flow->options(), before);
    EXPECT_FALSE(rig.log.has("card first"));
}

TEST(RecordingFlow, RestartWhoseDeleteFailsKeepsTheTake) {
    FlowRig rig;
    rig.removeSucceeds = false;
    rig.recordScreen();
    rig.barModel->onRestart();
    rig.recorder->stopped(takeNamed(QStringLiteral("first")));
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    EXPECT_TRUE(rig.log.has("alert Could not restart the recording"));
    // Only the countdown from recordScreen(), so the failed delete did not lead to a new take.
    EXPECT_EQ(rig.log.count("countdown 3 on right"), 1);
    EXPECT_FALSE(rig.flow->options());
}

TEST(RecordingFlow, ARecorderFailureAlertsBeforeTheSalvagedCard) {
    FlowRig rig;
    rig.holdAlerts = true;
    rig.recordScreen();
    rig.recorder->onFailure(RecorderError::of(RecorderError::Kind::windowMoved));
    EXPECT_EQ(rig.flow->phase(), Phase::finishing);
    EXPECT_TRUE(rig.log.has("alert Recording stopped"));
    EXPECT_FALSE(rig.log.has("recorder stop"));  // not before the alert is dismissed
    // Dismissing the alert is what makes the flow stop the recorder, and that fills in the stopped
    // callback used on the next line.
    rig.pendingAlert();
    rig.recorder->stopped(takeNamed(QStringLiteral("salvaged")));
    EXPECT_EQ(rig.flow->phase(), Phase::idle);
    const auto alert = std::find(rig.log.events.begin(), rig.log.events.end(), "alert Recording stopped");
    const auto card = std::find(rig.log.events.begin(), rig.log.events.end(), "card salvaged");
    // end() comes after every position, so a missing card would otherwise pass the order check
    // below.
    ASSERT_NE(card, rig.log.events.end());
    EXPECT_LT(alert, card);
}

TEST(RecordingFlow, TheCameraBubbleLastsFromSetUpToTheEndOfTheTake) {
    FlowRig rig;
    rig.cameras.cameras = {CaptureDevice{QStringLiteral("/dev/video0"), QStringLiteral("Cam"), false}};
    // The bubble needs the camera switched on as well as connected.
    rig.defaults.set(QStringLiteral("recordCameraOn"), true);
    rig.flow->toggle();
    EXPECT_TRUE(rig.flow->hasBubble());
    rig.flow->pillModel()->onRecord();
    EXPECT_TRUE(rig.flow->hasBubble());  // through the countdown
    EXPECT_EQ(rig.flow->options()->cameraID, QStringLiteral("/dev/video0"));
    rig.countdown->addResult(true);
    rig.countdown->finish();
    settle();
    rig.recorder->started({});
    EXPECT_TRUE(rig.flow->hasBubble());
    rig.flow->toggle();
    rig.recorder->stopped(takeNamed(QStringLiteral("take")));
    EXPECT_FALSE(rig.flow->hasBubble());
    EXPECT_TRUE(rig.log.has("bubble hidden"));

    // A camera that cannot open shows in the pill, not as an alert.
    FlowRig failing;
    // The same camera and setting as above, so bubbleFails is the only difference.
    failing.cameras.cameras = rig.cameras.cameras;
    failing.defaults.set(QStringLiteral("recordCameraOn"), true);
    failing.bubbleFails = true;
    failing.flow->toggle();
    EXPECT_FALSE(failing.flow->hasBubble());
    // The text from openBubble reaches the pill unchanged.
    EXPECT_EQ(failing.flow->pillModel()->failure(), QStringLiteral("No camera is connected."));
}

}  // namespace
}  // namespace pelmar::test
