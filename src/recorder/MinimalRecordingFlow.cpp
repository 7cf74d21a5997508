/*
 * Runs a take from toggle to toggle through the phases idle, countdown, recording, finishing and
 * back to idle. begin() gathers the options, opens the camera bubble and waits for the set-up's
 * meter to stop; launch() then creates the recorder and starts it. The end comes through stop(),
 * failed() or finishBeforeQuit(), and each of them clears the take with tearDown() before the
 * phase returns to idle. The recorder's answers come as callbacks that may outlive the flow, so
 * they hold it by QPointer.
 */
#include "recorder/MinimalRecordingFlow.h"

#include "design/PanelWindow.h"
#include "platform/PointerQuery.h"
#include "platform/Screens.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace pelmar {

namespace {

// exec() runs an event loop until the box is closed, so other events, a toggle included, can
// arrive before this returns.
void showRecordingAlert(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), title, QMessageBox::Ok);
    box.setInformativeText(text);
    PanelWindow::setLevel(&box, WindowLevel::overlayAlert);
    box.exec();
}

}  // namespace

MinimalRecordingFlow::MinimalRecordingFlow(MakeRecorder makeRecorder, Alert alert, QObject* parent)
    : QObject(parent), makeRecorder_(std::move(makeRecorder)), alert_(std::move(alert)) {
    if (!makeRecorder_) makeRecorder_ = [] { return std::make_unique<SCScreenRecorder>(); };
    if (!alert_) alert_ = &showRecordingAlert;
}

MinimalRecordingFlow::~MinimalRecordingFlow() = default;

// A screen without a number cannot be recorded: with the pointer over one, the second pass takes
// the first screen that has a number.
std::optional<quint32> MinimalRecordingFlow::displayUnderPointer() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    const QPoint pointer = queryPointer().position;
    for (const ScreenInfo& s : screens)
        if (s.geometry.contains(pointer) && s.number) return s.number;
    for (const ScreenInfo& s : screens)
        if (s.number) return s.number;
    return std::nullopt;
}

void MinimalRecordingFlow::setPhase(Phase phase) {
    // Listeners hear only of real changes, and phase_ is already the new one when they do.
    if (phase_ == phase) return;
    phase_ = phase;
    emit phaseChanged();
}

void MinimalRecordingFlow::toggle() {
    switch (phase_) {
    case Phase::idle: return begin();
    case Phase::recording: return stop();
    default: return;  // starting or finishing: nothing
    }
}

void MinimalRecordingFlow::alert(const QString& title, const RecorderError& error) { alert_(title, error.description()); }

void MinimalRecordingFlow::begin() {
    const std::optional<quint32> display = displayUnderPointer();
    if (!display) return;
    // The set-up's choices, without its pill: a microphone and a camera only
    // when chosen and usable.
    model_ = std::make_unique<RecordPillModel>();
    model_->isClosed = true;
    options_ = RecordingOptions{};
    options_.source = RecordingSource::display(*display);
    if (model_->micIsLive()) options_.microphoneID = model_->microphone()->id;
    if (model_->cameraIsLive())
        if (const std::optional<CaptureDevice> camera = model_->camera()) options_.cameraID = camera->id;
    options_.capturesSystemAudio = false;
    options_.showsClicks = true;
    options_.countdownSeconds = 0;
    options_.framesPerSecond = 60;
    // Leaves idle before any waiting starts, so another toggle() does nothing until the recorder
    // answers. The countdown itself is 0 seconds.
    setPhase(Phase::countdown);
    if (options_.cameraID) {
        const std::vector<ScreenInfo> screens = Screens::shared().all();
        for (const ScreenInfo& s : screens)
            if (s.number == display) {
                // A camera that cannot be opened costs only the bubble: the take goes on with its
                // cameraID still set.
                if (auto bubble = CameraPreviewBubble::open(options_.cameraID, s)) camera_ = std::move(*bubble);
                break;
            }
    }
    // The model's meter lets go of the microphone before the take opens it.
    if (!model_->hasMeter()) return launch();
    QPointer<MinimalRecordingFlow> self(this);
    model_->meter().stop([self] {
        if (self) self->launch();
    });
}

void MinimalRecordingFlow::launch() {
    model_.reset();
    recorder_ = makeRecorder_();
    QPointer<MinimalRecordingFlow> self(this);
    // Set before start(). failed() ignores what comes before the recording phase; a failed start
    // is told by the callback below.
    recorder_->onFailure = [self](const RecorderError& error) {
        if (self) self->failed(error);
    };
    recorder_->start(options_, [self](std::expected<void, RecorderError> started) {
        if (!self) return;
        if (started) return self->setPhase(Phase::recording);
        // The alert comes last because it may run an event loop: by then the flow is idle and
        // holds nothing of the failed take.
        self->tearDown();
        self->setPhase(Phase::idle);
        self->alert(QStringLiteral("Could not start recording"), started.error());
    });
}

void MinimalRecordingFlow::stop() {
    if (phase_ != Phase::recording || !recorder_) return;
    setPhase(Phase::finishing);
    QPointer<MinimalRecordingFlow> self(this);
    recorder_->stop([self](std::expected<RecordingSession, RecorderError> session) {
        if (!self) return;
        self->tearDown();
        self->setPhase(Phase::idle);
        if (!session) self->alert(QStringLiteral("Could not finish the recording"), session.error());
    });
}

void MinimalRecordingFlow::failed(const RecorderError& error) {
    // Once the phase is finishing, further failures are ignored, so a take raises this alert only
    // once.
    if (phase_ != Phase::recording || !recorder_) return;
    setPhase(Phase::finishing);
    alert(QStringLiteral("Recording stopped"), error);
    // finishBeforeQuit() may have torn the take down while the alert was open.
    if (!recorder_) return;
    QPointer<MinimalRecordingFlow> self(this);
    // The result is not looked at, as the user has already been told that the recording stopped.
    recorder_->stop([self](std::expected<RecordingSession, RecorderError>) {
        if (!self) return;
        self->tearDown();
        self->setPhase(Phase::idle);
    });
}

void MinimalRecordingFlow::tearDown() {
    recorder_.reset();
    model_.reset();
    if (camera_) {
        // release() empties camera_ at once, so a new take can open its own bubble while the old
        // one still fades.
        camera_->hide(true);
        // Gone once its fade is over.
        QTimer::singleShot(CameraPreviewBubble::dismissMs + 50, camera_.release(), &QObject::deleteLater);
    }
}

void MinimalRecordingFlow::finishBeforeQuit(std::chrono::milliseconds limit) {
    if (!recorder_) return;
    QEventLoop loop;
    auto done = std::make_shared<bool>(false);
    // The answer may come after the limit, when `loop` has left the stack; the pointer is null by
    // then.
    QPointer<QEventLoop> waiting(&loop);
    recorder_->stop([done, waiting](std::expected<RecordingSession, RecorderError>) {
        *done = true;
        if (waiting) waiting->quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // If stop() answers at once, its quit() reaches a loop that is not running and has no effect;
    // without this check exec() would then wait out the whole limit.
    if (!*done) loop.exec();
    // A finalisation still running completes as the recorder goes.
    tearDown();
    setPhase(Phase::idle);
}

}  // namespace pelmar
