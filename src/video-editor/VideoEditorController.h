#pragma once

#include <optional>

#include "recording-model/core/RecordingSession.h"
#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <memory>

namespace pelmar {

class EditorRenderer;
class VideoRenderer;
class VideoEditorWindow;

// Owns one video editor window: makes its model, builds the window, hands
// the window's key presses to the model's keyboard commands, asks before a
// close from the window manager while an export runs, saves when the
// program quits, and tears everything down when the window closes. One
// window per recording: opening a recording that is open brings its window
// forward. Main thread only.
class VideoEditorController final : public QObject {
    Q_OBJECT
public:
    // Shows the editor for `session`: the open window for it, or a new one
    // with `renderer` (the shell's; a CoreImageVideoRenderer).
    static void open(std::shared_ptr<const RecordingSession> session, std::unique_ptr<VideoRenderer> renderer);
    // The same with the editor's own renderer and services (tests).
    static VideoEditorController* open(const RecordingSession& session, std::unique_ptr<EditorRenderer> renderer,
                                       VideoEditorModel::Services services = {},
                                       std::optional<VideoEditorModel::Prepared> prepared = std::nullopt);

    // The controller showing the recording `id`, if its window is open.
    static VideoEditorController* find(const QUuid& id);
    static QList<VideoEditorController*> openControllers();

    VideoEditorModel& model() { return *model_; }
    QWidget* window() const;
    PlayerSurfaceView* surfaceView() const { return surfaceView_; }

    // The window's size on a work area of `workArea` points: 94 % of it,
    // at most 1440 x 900; and its smallest size, 1100 x 700 or the opening
    // size where that is smaller.
    static QSize openingSize(QSize workArea);
    static QSize minimumSize(QSize opening);

    // The questions the window asks (tests answer them).
    static QString exportQuestion() { return QStringLiteral("Stop exporting?"); }
    static QString saveQuestion() { return QStringLiteral("The project could not be saved."); }

    ~VideoEditorController() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VideoEditorController(const RecordingSession& session, std::unique_ptr<EditorRenderer> renderer,
                          VideoEditorModel::Services services, std::optional<VideoEditorModel::Prepared> prepared);

    // Whether the window may close; asks the user where the close would lose work.
    bool mayClose(bool fromWindowManager);
    void windowWillClose();
    void quitting();

    // Declared before window_, so destroyed after it: the window's views hold references to the model.
    std::unique_ptr<VideoEditorModel> model_;
    std::unique_ptr<VideoEditorWindow> window_;
    QPointer<PlayerSurfaceView> surfaceView_;
    bool filtering_ = false;
};

}  // namespace pelmar
