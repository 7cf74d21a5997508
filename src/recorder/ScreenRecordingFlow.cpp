/*
 * Takes one screen recording from the choice of what to record through countdown and take to the
 * finished session, as a machine of five phases: idle, picking, countdown, recording and
 * finishing. The pill's choices are copied into options, a countdown runs, and launch() then makes
 * the recorder and its bar; a stop or failure leads back to idle, a restart to a new countdown.
 * The pill's microphone meter has to stop before the recorder starts, so launch() may put itself
 * off until it has. Answers from recorder, picker and panels can come late, so they check that the
 * flow, and where it matters the same recorder, still exists.
 */
#include "recorder/ScreenRecordingFlow.h"

#include "design/PanelWindow.h"
#include "platform/Memory.h"
#include "platform/PointerQuery.h"
#include "recorder/CameraPreviewBubble.h"
#include "recorder/MicLevelMeter.h"
#include "recorder/RecordBar.h"
#include "recorder/RecordCard.h"
#include "recorder/RecordCountdown.h"
#include "recorder/RecordPill.h"
#include "recorder/WindowPicker.h"
#include "recorder/core/TakeJournal.h"
#include "shell/core/CaptureLibrary.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QTimer>

namespace pelmar {

namespace {

// Lets a panel fade out, then lets go of it. Not while the application
// object itself goes (SIGTERM with the pill open): no timer runs then, and
// the windows go with the process.
template <typename T>
void dismissThenDelete(T* panel) {
    if (QCoreApplication::closingDown()) return;
    panel->dismiss();
    // The 50 ms on top of the fade let it end before the panel is deleted. The panel is also the
    // timer's context, so if something else deletes it first the timer does nothing.
    QTimer::singleShot(FloatingPanel::dismissMs + 50, panel, &QObject::deleteLater);
}

class PillPanel final : public ScreenRecordingFlow::Panel {
public:
    PillPanel(RecordPillModel& model, const ScreenInfo& screen) : pill_(new RecordPill(model, screen)) {}
    ~PillPanel() override {
        if (pill_) dismissThenDelete(pill_.data());
    }
    void dismiss() override {
        if (pill_) dismissThenDelete(pill_.data());
        // Cleared so that the destructor, which follows when the flow resets its handle, does not
        // dismiss and schedule the deletion a second time.
        pill_ = nullptr;
    }
    void bringToFront() override {
        if (pill_) pill_->bringToFront();
    }
    std::optional<ScreenInfo> screen() const override { return pill_ ? pill_->screen() : std::nullopt; }

private:
    // Not an owning pointer: the widget outlives this handle by the length of its fade, and should
    // it be deleted elsewhere this turns null and the calls above do nothing.
    QPointer<RecordPill> pill_;
};

class BarPanel final : public ScreenRecordingFlow::Panel {
public:
    BarPanel(RecordBarModel& model, const ScreenInfo& screen) : bar_(new RecordBar(model, screen)) {}
    ~BarPanel() override { dismiss(); }
    void dismiss() override {
        if (bar_) dismissThenDelete(bar_.data());
        bar_ = nullptr;
    }
    // Empty once the bar is dismissed, so a caller that needs the screen has to ask before that or
    // keep its own copy, as restart() does with barScreen_.
    std::optional<ScreenInfo> screen() const override { return bar_ ? bar_->screen() : std::nullopt; }

private:
    QPointer<RecordBar> bar_;
};

class PickerHandle final : public ScreenRecordingFlow::Picker {
public:
    PickerHandle(std::function<void(quint32)> onPick, std::function<void()> onCancel)
        : picker_(std::move(onPick), std::move(onCancel)) {}
    void close() override { picker_.close(); }

private:
    WindowPicker picker_;
};

class BubbleHandle final : public ScreenRecordingFlow::Bubble {
public:
    explicit BubbleHandle(std::unique_ptr<CameraPreviewBubble> bubble) : bubble_(std::move(bubble)) {}
    // The bubble outlives its handle: ownership passes to a timer that deletes it after the fade.
    // hideBubble() has called hide() just before, so the bubble is told to hide twice.
    ~BubbleHandle() override {
        if (!bubble_) return;
        if (QCoreApplication::closingDown()) {
            (void)bubble_.release();  // no timer runs now: it goes with the process
            return;
        }
        bubble_->hide(true);
        // Gone once its fade is over.
        QTimer::singleShot(CameraPreviewBubble::dismissMs + 50, bubble_.release(), &QObject::deleteLater);
    }
    QString deviceID() const override { return bubble_->deviceID(); }
    void hide(bool animated) override { bubble_->hide(animated); }

private:
    std::unique_ptr<CameraPreviewBubble> bubble_;
};

// The error's sentence stays readable under the title.
void showAlert(const QString& title, const QString& text, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("pelmar"), title, QMessageBox::Ok);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    PanelWindow::setLevel(box, WindowLevel::overlayAlert);
    // Runs however the box is closed, by its button or otherwise, so what waits for the alert goes
    // on in every case. open() returns at once, and the callback comes later from the event loop.
    QObject::connect(box, &QDialog::finished, box, [dismissed = std::move(dismissed)] {
        if (dismissed) dismissed();
    });
    box->open();
    box->activateWindow();
}

// Lets go of a recorder once the call that reported to us has returned.
void releaseLater(std::unique_ptr<ScreenRecorder> recorder) {
    if (!recorder) return;
    // The lambda does nothing itself: its capture owns the recorder, which is destroyed with the
    // timer's functor on a later turn of the event loop. Destroying it directly would pull it from
    // under its own callback, still on the stack.
    QTimer::singleShot(0, QCoreApplication::instance(), [r = std::shared_ptr<ScreenRecorder>(std::move(recorder))] {});
}

}  // namespace

ScreenRecordingFlow::Parts ScreenRecordingFlow::Parts::system() {
    Parts p;
    p.makeRecorder = [] { return std::make_unique<SCScreenRecorder>(); };
    p.makePillModel = [] { return std::make_unique<RecordPillModel>(); };
    p.showPill = [](RecordPillModel& model, const ScreenInfo& screen) -> std::unique_ptr<Panel> {
        return std::make_unique<PillPanel>(model, screen);
    };
    p.openPicker = [](std::function<void(quint32)> onPick, std::function<void()> onCancel) -> std::unique_ptr<Picker> {
        return std::make_unique<PickerHandle>(std::move(onPick), std::move(onCancel));
    };
    p.countdown = [](int seconds, const ScreenInfo& screen) { return RecordCountdown::run(seconds, screen); };
    p.showBar = [](RecordBarModel& model, const ScreenInfo& screen) -> std::unique_ptr<Panel> {
        return std::make_unique<BarPanel>(model, screen);
    };
    p.openBubble = [](const std::optional<QString>& id,
                      const ScreenInfo& screen) -> std::expected<std::unique_ptr<Bubble>, QString> {
        auto bubble = CameraPreviewBubble::open(id, screen);
        if (!bubble) return std::unexpected(bubble.error());
        return std::make_unique<BubbleHandle>(std::move(*bubble));
    };
    p.showCard = [](const RecordingSession& session) { RecordCard::show(session); };
    p.alert = &showAlert;
    p.removePackage = [](const std::filesystem::path& package) {
        return TakeJournal::removePackage(package, Capture::libraryFolder());
    };
    p.screens = [] { return Screens::shared().all(); };
    p.pointer = [] { return queryPointer().position; };
    return p;
}

// The pill's meter lets go of the microphone before the take opens it.
struct ScreenRecordingFlow::MeterStop {
    // What launch() looks at: while false it queues itself in waiting, once true it goes ahead.
    bool done = false;
    std::vector<std::function<void()>> waiting;
    std::unique_ptr<RecordPillModel> model;  // kept until its meter has stopped

    void finish() {
        // Set before the waiting calls run, because a waiting launch() checks it again and would
        // otherwise queue itself once more and never start. The list is moved out first, so a call
        // that touches it does not disturb the loop.
        done = true;
        auto calls = std::move(waiting);
        for (auto& call : calls) call();
        // The model goes once the meter's call has returned.
        if (model) QTimer::singleShot(0, QCoreApplication::instance(), [m = std::shared_ptr<RecordPillModel>(std::move(model))] {});
    }
};

ScreenRecordingFlow::ScreenRecordingFlow(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {}

ScreenRecordingFlow::~ScreenRecordingFlow() {
    // The watcher is a child of the flow and is destroyed only after the flow's own members.
    // Disconnected here, it cannot run the countdown's end on a flow that is half gone.
    if (countdownTask_) countdownTask_->disconnect(this);
}

void ScreenRecordingFlow::setPhase(Phase phase) {
    // Setting the same phase again emits nothing. Otherwise the phase is stored before the signal,
    // so a listener that reads it sees the new one.
    if (phase_ == phase) return;
    phase_ = phase;
    emit phaseChanged();
}

std::optional<ScreenInfo> ScreenRecordingFlow::screenUnderPointer() const {
    const std::vector<ScreenInfo> screens = parts_.screens();
    const QPoint at = parts_.pointer();
    // A screen at 0,0 of 1920 by 1080 holds x from 0 to 1919; x = 1920 belongs to its right
    // neighbour. A pointer in a gap between screens matches none and falls through to the first
    // screen.
    for (const ScreenInfo& s : screens)
        if (s.geometry.contains(at)) return s;
    if (!screens.empty()) return screens.front();  // the primary one
    return std::nullopt;
}

quint32 ScreenRecordingFlow::displayID(const ScreenInfo& screen, const std::vector<ScreenInfo>& screens) {
    // A screen without a number of its own borrows the first one found in the list: with screens
    // numbered none, 2 and 3, the first yields 2. The result is 0 only if no screen has a number.
    if (screen.number) return *screen.number;
    for (const ScreenInfo& s : screens)
        if (s.number) return *s.number;
    return 0;
}

void ScreenRecordingFlow::toggle() {
    switch (phase_) {
    case Phase::idle: return showPill();
    case Phase::picking: return closePill();
    case Phase::countdown:
        // The countdown phase also covers the wait for the meter and the recorder's start, when
        // there is no task to cancel. The wish to stop is then held and carried out by the start's
        // answer in launch(). Cancelling the future does not change the phase here; the watcher's
        // signal does, through cancelBeforeStart().
        if (countdownTask_) countdownTask_->future().cancel();
        else stopHeld_ = true;  // the recorder is starting
        return;
    case Phase::recording: return stop();
    case Phase::finishing: return;
    }
}

void ScreenRecordingFlow::showPill() {
    // With no screen at all there is nowhere to record.
    const std::optional<ScreenInfo> screen = screenUnderPointer();
    if (!screen) return;
    pillModel_ = parts_.makePillModel();
    QPointer<ScreenRecordingFlow> self(this);
    pillModel_->onClose = [self] {
        if (self) self->closePill();
    };
    pillModel_->onRecord = [self] {
        if (self) self->begin();
    };
    pillModel_->onCameraChange = [self] {
        if (self) self->syncCamera();
    };
    pillScreen_ = screen;
    pill_ = parts_.showPill(*pillModel_, *screen);
    setPhase(Phase::picking);
    // Last, because it asks the pill for its screen and may report a camera failure to the pill's
    // model; both have to be in place.
    syncCamera();
}

std::optional<QString> ScreenRecordingFlow::wantedCamera() const {
    if (!pillModel_) return std::nullopt;
    const std::optional<CaptureDevice> camera =
        RecordDevices::resolve(pillModel_->cameraID(), pillModel_->cameras(), pillModel_->defaultCamera());
    if (!camera) return std::nullopt;
    return camera->id;
}

void ScreenRecordingFlow::syncCamera() {
    // Run when the pill opens and at each camera change. A bubble already showing the wanted
    // device is left alone, so it does not flicker; with device A showing and B wanted, A is
    // hidden and B opened. A failure to open is shown in the pill and leaves no bubble.
    if (!pillModel_ || !pillModel_->cameraIsLive()) return hideBubble();
    const std::optional<QString> wanted = wantedCamera();
    if (camera_) {
        if (wanted && *wanted == camera_->deviceID()) return;
        hideBubble();
    }
    std::optional<ScreenInfo> screen = pill_ ? pill_->screen() : std::nullopt;
    if (!screen) screen = pillScreen_ ? pillScreen_ : screenUnderPointer();
    if (!screen) return;
    auto bubble = parts_.openBubble(wanted, *screen);
    if (bubble) camera_ = std::move(*bubble);
    else pillModel_->setFailure(bubble.error());
}

void ScreenRecordingFlow::hideBubble() {
    if (!camera_) return;
    camera_->hide(true);
    camera_.reset();
}

void ScreenRecordingFlow::closePill() {
    if (picker_) picker_->close();
    picker_.reset();
    retirePill();
    hideBubble();
    setPhase(Phase::idle);
}

void ScreenRecordingFlow::retirePill() {
    // Stopping the meter takes time, so the model moves into the MeterStop and lives there until
    // the meter answers. The callback holds the MeterStop too, so it survives even if
    // meterStopped_ is replaced. Without a meter it is done at once and launch() has nothing to
    // wait for.
    if (pillModel_) {
        pillModel_->isClosed = true;
        auto stop = std::make_shared<MeterStop>();
        meterStopped_ = stop;
        if (pillModel_->hasMeter()) {
            // Taken before the move below, after which pillModel_ is null.
            RecordPillModel* model = pillModel_.get();
            stop->model = std::move(pillModel_);
            model->meter().stop([stop] { stop->finish(); });
        } else {
            stop->finish();
        }
    }
    if (pill_) pill_->dismiss();
    pill_.reset();
    pillModel_.reset();
    pillScreen_.reset();
}

void ScreenRecordingFlow::begin() {
    if (!pillModel_ || phase_ != Phase::picking) return;
    std::optional<ScreenInfo> screen = pill_ ? pill_->screen() : std::nullopt;
    if (!screen) screen = pillScreen_;
    if (!screen) {
        const auto screens = parts_.screens();
        if (screens.empty()) return;
        screen = screens.front();
    }
    if (const auto& mic = pillModel_->microphoneID();
        mic && pillModel_->micStatus() == RecordPillModel::Access::notDetermined) {
        pillModel_->pickMicrophone(*mic);  // asks for access; Record again afterwards
        return;
    }
    if (pillModel_->mode() == RecordMode::window) {
        if (picker_) picker_->close();
        picker_.reset();
        QPointer<ScreenRecordingFlow> self(this);
        const ScreenInfo on = *screen;
        picker_ = parts_.openPicker(
            [self, on](quint32 window) {
                // A picker still held means the choice is still open. After closePill() or a first
                // answer it is null, so a late or second answer does nothing.
                if (!self || !self->picker_) return;
                self->picker_->close();
                self->picker_.reset();
                self->beginCountdown(RecordingSource::window(window), on);
            },
            [self] {
                if (!self || !self->picker_) return;
                self->picker_->close();
                self->picker_.reset();
                if (self->pill_) self->pill_->bringToFront();
            });
        return;
    }
    beginCountdown(RecordingSource::display(displayID(*screen, parts_.screens())), *screen);
}

void ScreenRecordingFlow::beginCountdown(RecordingSource source, const ScreenInfo& screen) {
    if (!pillModel_) return;
    RecordingOptions options;
    options.source = source;
    // A microphone or camera that is not live leaves its id empty, and the recorder then makes no
    // track for it. All this is read from the pill's model before retirePill() lets go of it.
    if (pillModel_->micIsLive())
        if (const std::optional<CaptureDevice> mic = pillModel_->microphone()) options.microphoneID = mic->id;
    if (pillModel_->cameraIsLive()) options.cameraID = wantedCamera();
    options.capturesSystemAudio = false;
    options.showsClicks = true;
    options.countdownSeconds = 3;
    options.framesPerSecond = 60;
    // Kept for restart(), which runs the same options again after the pill is gone.
    options_ = options;
    // The camera bubble stays through the countdown and the take.
    retirePill();
    start(options, screen);
}

void ScreenRecordingFlow::start(const RecordingOptions& options, const ScreenInfo& screen) {
    setPhase(Phase::countdown);
    stopHeld_ = false;
    // A watcher left from before is disconnected first, so its late signal cannot end the new
    // countdown.
    if (countdownTask_) {
        countdownTask_->disconnect(this);
        countdownTask_->deleteLater();
        countdownTask_ = nullptr;
    }
    if (options.countdownSeconds <= 0) return launch(options, screen);
    auto* watcher = new QFutureWatcher<bool>(this);
    countdownTask_ = watcher;
    // A cancelled countdown may never finish; either way it ends here once.
    auto ended = [this, watcher, options, screen] {
        // A cancelled future can report both canceled and finished. The first to arrive clears
        // countdownTask_, so the second stops here and the take is neither launched nor cancelled
        // twice.
        if (watcher != countdownTask_) return;
        const QFuture<bool> f = watcher->future();
        // The result is read only if there is one, since asking a future without results would
        // wait for it. Cancelled, without result or false all count as not run out; only a true
        // result launches.
        const bool ranOut = !f.isCanceled() && f.resultCount() > 0 && f.result();
        watcher->disconnect(this);
        watcher->deleteLater();
        countdownTask_ = nullptr;
        if (!ranOut) return cancelBeforeStart();
        launch(options, screen);
    };
    connect(watcher, &QFutureWatcherBase::finished, this, ended);
    connect(watcher, &QFutureWatcherBase::canceled, this, ended);
    watcher->setFuture(parts_.countdown(options.countdownSeconds, screen));
}

void ScreenRecordingFlow::cancelBeforeStart() {
    // No recorder has been made yet, so only the bubble and the options need clearing.
    hideBubble();
    options_.reset();
    setPhase(Phase::idle);
}

void ScreenRecordingFlow::launch(const RecordingOptions& options, const ScreenInfo& screen) {
    // The phase stays at countdown while this waits, so a toggle meanwhile sets stopHeld_. The
    // options and screen are copied into the waiting call because the caller's references will be
    // gone by then.
    if (meterStopped_ && !meterStopped_->done) {
        QPointer<ScreenRecordingFlow> self(this);
        meterStopped_->waiting.push_back([self, options, screen] {
            if (self) self->launch(options, screen);
        });
        return;
    }
    meterStopped_.reset();

    recorder_ = parts_.makeRecorder();
    barModel_ = std::make_unique<RecordBarModel>();
    barModel_->setHasMicrophone(options.microphoneID.has_value());
    QPointer<ScreenRecordingFlow> self(this);
    ScreenRecorder* recorder = recorder_.get();
    QPointer<RecordBarModel> model(barModel_.get());
    // Compares addresses without touching the recorder, so a callback left over from a released
    // one is dropped before the raw pointer is used.
    auto alive = [self, recorder] { return self && self->recorder_.get() == recorder; };
    barModel_->onPause = [alive, recorder, model] {
        if (alive()) recorder->pause();
        if (model) model->setPaused(true);
    };
    barModel_->onResume = [alive, recorder, model] {
        if (alive()) recorder->resume();
        if (model) model->setPaused(false);
    };
    barModel_->onMute = [alive, recorder](bool muted) {
        if (alive()) recorder->setMicMuted(muted);
    };
    barModel_->onStop = [self] {
        if (self) self->stop();
    };
    barModel_->onRestart = [self] {
        if (self) self->restart();
    };
    recorder_->onElapsed = [model](double seconds) {
        if (model) model->setElapsed(seconds);
    };
    recorder_->onMicLevel = [model](float level) {
        if (model) model->setMicLevel(level);
    };
    recorder_->onFailure = [self, alive](const RecorderError& error) {
        if (alive()) self->failed(error);
    };
    barScreen_ = screen;
    bar_ = parts_.showBar(*barModel_, screen);

    recorder_->start(options, [self, alive](std::expected<void, RecorderError> started) {
        if (!alive()) return;
        if (!started) {
            self->tearDownRecording();
            self->setPhase(Phase::idle);
            self->alert(QStringLiteral("Could not start recording"), started.error());
            return;
        }
        self->setPhase(Phase::recording);
        // The phase has to be recording first, as stop() returns in any other. The exchange clears
        // the flag so that one held stop ends one take.
        if (std::exchange(self->stopHeld_, false)) self->stop();
    });
}

void ScreenRecordingFlow::stop() {
    if (phase_ != Phase::recording || !recorder_) return;
    // Leaving the recording phase makes a second stop, a restart or a failure return at their
    // first check while the recorder finishes. The bar goes at once; the recorder stays until its
    // answer.
    setPhase(Phase::finishing);
    tearDownBar();
    QPointer<ScreenRecordingFlow> self(this);
    recorder_->stop([self](std::expected<RecordingSession, RecorderError> session) {
        if (!self) return;
        self->tearDownRecording();
        self->setPhase(Phase::idle);
        if (session) self->parts_.showCard(*session);
        else self->alert(QStringLiteral("Could not finish the recording"), session.error());
    });
}

void ScreenRecordingFlow::restart() {
    if (phase_ != Phase::recording || !recorder_ || !options_) return;
    // Asked before tearDownBar(), which clears both the bar and barScreen_.
    std::optional<ScreenInfo> screen = bar_ ? bar_->screen() : std::nullopt;
    if (!screen) screen = barScreen_ ? barScreen_ : screenUnderPointer();
    if (!screen) return;
    setPhase(Phase::finishing);
    tearDownBar();
    QPointer<ScreenRecordingFlow> self(this);
    const ScreenInfo on = *screen;
    recorder_->stop([self, on](std::expected<RecordingSession, RecorderError> session) {
        if (!self) return;
        auto give_up = [self] {
            self->tearDownRecording();
            self->setPhase(Phase::idle);
        };
        if (!session) {
            give_up();
            return self->alert(QStringLiteral("Could not restart the recording"), session.error());
        }
        // Only the take's own package goes; anything else stays.
        if (!self->parts_.removePackage(session->folder())) {
            give_up();
            self->parts_.alert(QStringLiteral("Could not restart the recording"),
                               QStringLiteral("The recording \"%1\" could not be deleted.").arg(session->folderName),
                               {});
            return;
        }
        // We are inside this recorder's own callback, so it is released later, while recorder_ is
        // already empty for the next launch(). The bubble and options_ stay, so the new take can
        // be restarted in turn.
        releaseLater(std::move(self->recorder_));
        const RecordingOptions options = *self->options_;
        self->start(options, on);
    });
}

void ScreenRecordingFlow::failed(const RecorderError& error) {
    if (phase_ != Phase::recording || !recorder_) return;
    setPhase(Phase::finishing);
    tearDownBar();
    QPointer<ScreenRecordingFlow> self(this);
    alert(QStringLiteral("Recording stopped"), error, [self] {
        // The recorder is kept until the alert is dismissed, then asked for whatever could be
        // saved. A session gets its card; an error brings no second alert. Until then the phase is
        // finishing and toggle() does nothing.
        if (!self || !self->recorder_) return;
        self->recorder_->stop([self](std::expected<RecordingSession, RecorderError> session) {
            if (!self) return;
            self->tearDownRecording();
            self->setPhase(Phase::idle);
            if (session) self->parts_.showCard(*session);
        });
    });
}

void ScreenRecordingFlow::tearDownBar() {
    // May run twice for one take, first when it is stopped and again from tearDownRecording(); the
    // second time finds nothing left.
    if (bar_) bar_->dismiss();
    bar_.reset();
    barModel_.reset();
    barScreen_.reset();
}

void ScreenRecordingFlow::tearDownRecording() {
    tearDownBar();
    hideBubble();
    releaseLater(std::move(recorder_));
    options_.reset();
    stopHeld_ = false;
    Memory::trimSoon();  // what the take's encoders and pictures freed goes back to the system
}

void ScreenRecordingFlow::alert(const QString& title, const RecorderError& error, std::function<void()> dismissed) {
    parts_.alert(title, error.description(), std::move(dismissed));
}

void ScreenRecordingFlow::finishBeforeQuit(std::chrono::milliseconds limit) {
    if (!recorder_) return;
    QEventLoop loop;
    // Shared, like the guarded pointer to the loop, because the answer may come after the limit,
    // when this function has returned. The flag also covers an answer given before exec(): a quit
    // sent to a loop not yet running is lost, and the wait would last the full limit.
    auto done = std::make_shared<bool>(false);
    QPointer<QEventLoop> waiting(&loop);
    recorder_->stop([done, waiting](std::expected<RecordingSession, RecorderError>) {
        *done = true;
        if (waiting) waiting->quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!*done) loop.exec();
    // A finalisation still running completes as the recorder goes.
    tearDownBar();
    hideBubble();
    // Destroyed directly, not through releaseLater(): the application is quitting and its event
    // loop may not turn again.
    recorder_.reset();
    options_.reset();
    setPhase(Phase::idle);
}

}  // namespace pelmar
