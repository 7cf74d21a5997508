/*
 * Opens, registers and ends the editor windows, one controller per recording id. The first open()
 * prepares the project on the file pool and then calls the second, which either presents the
 * window already registered or builds a controller. The constructor wires model, views and window
 * together and filters the application's events to pass keys to the model. A controller ends by
 * one of two paths: windowWillClose() when its window closes, or quitting() when the program ends.
 * Both take it out of the registry before it is deleted.
 */
#include "video-editor/VideoEditorController.h"

#include "platform/Screens.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "shell/DockPresence.h"
#include "shell/core/FileWork.h"
#include "shell/core/RecordingPackages.h"
#include "timeline/VideoTimeline.h"
#include "video-editor/ExportOverlay.h"
#include "video-editor/VideoInspector.h"
#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/VideoEditorView.h"
#include "video-editor/VideoEditorWindow.h"
#include "video-editor/core/EditorRenderer.h"

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelmar {

namespace {

// The registry holds plain pointers and owns nothing. An entry goes in when a controller is made
// and must come out before that controller is deleted, or find() would hand out a dangling
// pointer.
QHash<QUuid, VideoEditorController*>& openEditorWindows() {
    static QHash<QUuid, VideoEditorController*> open;
    return open;
}

// The work area of the screen under the pointer (the first screen's when
// the pointer is on none).
QRect editorWorkArea() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty()) return QRect(0, 0, 1440, 900);
    const QPoint pointer = QCursor::pos();
    for (const ScreenInfo& screen : screens)
        if (screen.geometry.contains(pointer)) return screen.availableGeometry;
    return screens.front().availableGeometry;
}

// A question with two answers, the first the default; whether the second was chosen.
bool askEditorQuestion(QWidget* parent, const QString& text, const QString& detail, const QString& keep,
                       const QString& leave) {
    QMessageBox box(parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    box.setInformativeText(detail);
    QPushButton* keepButton = box.addButton(keep, QMessageBox::RejectRole);
    QPushButton* leaveButton = box.addButton(leave, QMessageBox::AcceptRole);
    box.setDefaultButton(keepButton);
    // Escape counts as the keep button, so dismissing the box never loses work; the answer is true
    // after a click on the other button alone.
    box.setEscapeButton(keepButton);
    box.exec();
    return box.clickedButton() == leaveButton;
}

}  // namespace

QSize VideoEditorController::openingSize(QSize workArea) {
    // A 1920 x 1040 work area gives 1440 x 900, both capped; a 1366 x 728 one gives 1284 x 684,
    // the fractions cut off.
    return QSize(int(std::min(workArea.width() * 0.94, 1440.0)), int(std::min(workArea.height() * 0.94, 900.0)));
}

QSize VideoEditorController::minimumSize(QSize opening) {
    // An opening size of 1284 x 684 gives a minimum of 1100 x 684, so the minimum never exceeds
    // the size the window opens with.
    return QSize(std::min(1100, opening.width()), std::min(700, opening.height()));
}

void VideoEditorController::open(std::shared_ptr<const RecordingSession> session,
                                 std::unique_ptr<VideoRenderer> renderer) {
    if (!session) return;
    std::unique_ptr<CoreImageVideoRenderer> core;
    // Ownership moves over after the cast has succeeded, so the object has one owner throughout.
    // With a null renderer or one of another type, core stays empty.
    if (auto* made = dynamic_cast<CoreImageVideoRenderer*>(renderer.get())) {
        renderer.release();
        core.reset(made);
    }
    // The unique_ptr sits in a shared holder so that the callback and the fallback at the end can
    // refer to the same renderer; whichever runs moves it out.
    auto editorRenderer = std::make_shared<std::unique_ptr<EditorRenderer>>(EditorRenderer::wrap(std::move(core)));
    if (find(session->id)) {
        open(*session, std::move(*editorRenderer));
        return;
    }
    // A long take's project and pointer are worked out on the file pool, so
    // the interface answers while a window for it gets ready.
    const bool started = FileWork::runThen(
        qApp, [session] { return VideoEditorModel::prepare(*session); },
        [session, editorRenderer](VideoEditorModel::Prepared prepared) {
            open(*session, std::move(*editorRenderer), {}, std::move(prepared));
        });
    // When the work could not be started, the editor opens at once and the model is built without
    // prepared data.
    if (!started) open(*session, std::move(*editorRenderer));
}

VideoEditorController* VideoEditorController::open(const RecordingSession& session,
                                                   std::unique_ptr<EditorRenderer> renderer,
                                                   VideoEditorModel::Services services,
                                                   std::optional<VideoEditorModel::Prepared> prepared) {
    // The check is repeated here because a second request for the same recording may have opened
    // its window while the first was still being prepared. The renderer passed in is then dropped.
    if (VideoEditorController* existing = find(session.id)) {
        DockPresence::present(existing->window());
        return existing;
    }
    auto* controller =
        new VideoEditorController(session, std::move(renderer), std::move(services), std::move(prepared));
    openEditorWindows().insert(session.id, controller);
    // This claim is paired with the release() in windowWillClose().
    DockPresence::claim();
    DockPresence::present(controller->window());
    return controller;
}

namespace {

// The window's autosave never holds up the interface, however large the project.
VideoEditorModel::Services savingAside(VideoEditorModel::Services services) {
    services.savesAside = true;
    return services;
}

}  // namespace

// An id without an entry gives a null pointer, and value() adds nothing to the registry.
VideoEditorController* VideoEditorController::find(const QUuid& id) { return openEditorWindows().value(id); }

QList<VideoEditorController*> VideoEditorController::openControllers() { return openEditorWindows().values(); }

VideoEditorController::VideoEditorController(const RecordingSession& session, std::unique_ptr<EditorRenderer> renderer,
                                             VideoEditorModel::Services services,
                                             std::optional<VideoEditorModel::Prepared> prepared)
    : model_(prepared
                 ? std::make_unique<VideoEditorModel>(session, std::move(*prepared), std::move(renderer),
                                                      savingAside(std::move(services)))
                 : std::make_unique<VideoEditorModel>(session, std::move(renderer), savingAside(std::move(services)))),
      window_(std::make_unique<VideoEditorWindow>()) {
    const QRect area = editorWorkArea();
    const QSize size = openingSize(area.size());
    window_->setWindowTitle(session.folderName);
    window_->setObjectName(QStringLiteral("videoEditor"));
    window_->resize(size);
    window_->setMinimumSize(minimumSize(size));
    window_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    window_->setFocusPolicy(Qt::NoFocus);

    // Made without a parent; the preview canvas inside VideoEditorView adopts it, and the window's
    // widget tree deletes it. The QPointer member follows that.
    surfaceView_ = new PlayerSurfaceView(model_->playback().surface());
    auto* view = new VideoEditorView(*model_, surfaceView_, window_.get());
    view->setTimeline(new VideoTimeline(*model_));
    view->setInspector(new VideoInspector(*model_));
    view->setExportSheet(new ExportOverlay(*model_));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    window_->mayClose = [this](bool fromWindowManager) { return mayClose(fromWindowManager); };
    connect(window_.get(), &SettingsWindow::willClose, this, &VideoEditorController::windowWillClose);
    // The filter sits on the application, so it sees the events of other windows too and has to
    // sort out its own. The flag lets the close path and the destructor share the removal without
    // doing it twice.
    qApp->installEventFilter(this);
    filtering_ = true;
    connect(model_.get(), &VideoEditorModel::shouldCloseChanged, this, [this] {
        if (model_->shouldClose() && window_) window_->close();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &VideoEditorController::quitting);
}

VideoEditorController::~VideoEditorController() {
    if (filtering_) qApp->removeEventFilter(this);
}

QWidget* VideoEditorController::window() const { return window_.get(); }

bool VideoEditorController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Each open editor has its own filter, so keys for another window are left alone. The cast
    // also drops the pass in which Qt delivers the key to the QWindow, before the widget gets it.
    if (!widget || widget->window() != window_.get()) return false;
    // Text entry keeps every key.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->testAttribute(Qt::WA_InputMethodEnabled))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt sends this event before it looks up shortcuts. Accepting it makes the key arrive as a
    // normal KeyPress, which comes back through this filter and reaches handleKey() below.
    if (type == QEvent::ShortcutOverride) {
        // An editor key is the editor's: no shortcut takes it first.
        if (model_->handlesKey(EditorKey::from(*key))) event->accept();
        return false;
    }
    // True stops the key here; a key the model does not handle goes on to the widget.
    return model_->handleKey(EditorKey::from(*key));
}

bool VideoEditorController::mayClose(bool fromWindowManager) {
    // The tests run left to right, so the question appears just for a window manager's close
    // during an export. Refusing it returns before anything is saved.
    if (fromWindowManager && model_->exportState().isRunning() &&
        !askEditorQuestion(window_.get(), exportQuestion(),
                           QStringLiteral("Closing the editor cancels the export in progress."),
                           QStringLiteral("Keep exporting"), QStringLiteral("Stop and close")))
        return false;
    // Edits that cannot be written would be lost with the window.
    if (!model_->persist() &&
        !askEditorQuestion(window_.get(), saveQuestion(), model_->saveState().message,
                           QStringLiteral("Keep editing"), QStringLiteral("Close without saving")))
        return false;
    return true;
}

void VideoEditorController::windowWillClose() {
    model_->teardown();
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    // The controller lives on until the event loop deletes it. Without these two disconnects, a
    // late model signal could close the window again, or a quit could run quitting() on a
    // controller that is already finished.
    disconnect(model_.get(), nullptr, this, nullptr);
    disconnect(qApp, &QCoreApplication::aboutToQuit, this, nullptr);
    openEditorWindows().remove(model_->session().id);
    DockPresence::release();
    // This runs inside a signal of the window, which the controller owns, so deleting at once
    // would destroy the sender in the middle of its own signal.
    deleteLater();
}

void VideoEditorController::quitting() {
    // No question is asked at this point; a failed save is reported on stderr and the quit goes
    // on.
    if (!model_->persist()) {
        std::fprintf(stderr, "pelmar: %s\n", qPrintable(model_->saveState().message));
        std::fflush(stderr);
    }
    // The program ends: the window goes, and the players' threads and sound
    // output stop with it, before the libraries they use unload.
    openEditorWindows().remove(model_->session().id);
    delete this;
}

}  // namespace pelmar
