#pragma once

#include "annotate/core/Mark.h"
#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingSession.h"
#include "recording-model/core/ZoomLookup.h"
#include "timeline/core/TimelineModel.h"
#include "video-editor/core/EditorKey.h"
#include "video-editor/core/EditorState.h"
#include "video-editor/core/EditorTimer.h"
#include "video-editor/core/MarkLayout.h"
#include "video-editor/core/PlaybackEngine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pelmar {

class EditorRenderer;
class SerialQueue;

// What a video editor model runs on; defined out of the class so that its
// defaults serve the constructors' default arguments.
struct VideoEditorServices {
    EditorTimer::Factory timers;            // empty: Qt timers
    PlaybackEngine::PlayerFactory players;  // empty: MediaPlayer
    // The autosave encodes and writes on a thread of its own (a large
    // project takes long); false: on this thread, at the timer.
    bool savesAside = false;
};

// A read and write handle on one value of the project, for controls: reading
// gives the current value, writing makes one keyed edit, so a whole drag of
// a slider is one undo step (end it with VideoEditorModel::endEdit()).
template <class T>
struct EditorBinding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

// The state of one open video editor window: its recording, the project
// being edited with its undo history, the selection, inspector tab, drawing
// tool and ink, the playhead, and the status of the preview, the autosave
// and the export. Every view of the window renders it and calls it.
//
// Every change of the project goes through edit(): one undo step per edit,
// except that consecutive edits with one key merge (a gesture). After each
// change the project is saved 0.4 s after the last change, and the preview
// is rebuilt 0.15 s after the last change of what the preview video shows.
// The selection, tab, tool, ink, mark width, playhead and export state are
// set directly, outside the history. Main thread only.
class VideoEditorModel final : public QObject, public TimelineModel {
    Q_OBJECT
public:
    // What the model makes for itself; tests put manual timers and fake players here.
    using Services = VideoEditorServices;

    static constexpr int historyLimit = 100;
    static constexpr std::chrono::milliseconds saveDelay{400};
    static constexpr std::chrono::milliseconds rebuildDelay{150};

    // Loads the project of `session` (defaults when it has none; a damaged
    // file is set aside), gives a new recording its full-length segment and
    // its automatic zooms, then starts the first preview build and, for a
    // recording without "project.json", the first save.
    VideoEditorModel(RecordingSession session, std::unique_ptr<EditorRenderer> renderer, Services services = {},
                     QObject* parent = nullptr);

    // What opening reads and works out before the model exists: the project
    // as read or begun (first clip, automatic zooms) and the pointer by
    // time. Long takes make this heavy, so windows make it off the
    // interface's thread.
    struct Prepared {
        EditorProject project;
        bool hadProject = false;
        bool hasVideo = false;
        QList<CursorSample> sortedCursor;
        double duration = 0;  // the take's length, as believedDuration() gives it
        ZoomLookup zooms;     // of `project`, made here: with many zooms, sorting them is felt
    };
    // Reads the screen video's own length (off the interface's thread) and
    // says once on standard error when it replaces the stored one.
    static Prepared prepare(const RecordingSession& session);

    // The take's length in seconds: the stored one, unless it is not finite,
    // not positive, or more than a second away from the screen video's own
    // length, when that is known: then the video's.
    static double believedDuration(double stored, std::optional<double> screenVideo);
    static constexpr double durationTolerance = 1;
    VideoEditorModel(RecordingSession session, Prepared prepared, std::unique_ptr<EditorRenderer> renderer,
                     Services services = {}, QObject* parent = nullptr);
    ~VideoEditorModel() override;

    // The package's record, its duration the one believedDuration() gave.
    const RecordingSession& session() const { return session_; }
    void follow(TimelineChange change, QObject* context, std::function<void()> slot) override;
    double duration() const override { return session_.duration; }
    EditorRenderer& renderer() { return *renderer_; }
    PlaybackEngine& playback() { return *playback_; }
    // A positive duration and a "screen.mov" in the package, checked once.
    bool hasVideo() const override { return hasVideo_; }

    const EditorProject& project() const override { return project_; }
    const std::optional<EditorSelection>& selection() const override { return selection_; }
    InspectorTab tab() const { return tab_; }
    std::optional<Mark::Kind> tool() const { return tool_; }
    quint32 inkHex() const { return inkHex_; }
    double markWidth() const { return markWidth_; }
    // Recording (raw) seconds.
    double playhead() const override { return playhead_; }
    bool isPlaying() const override { return isPlaying_; }
    const PreviewState& previewState() const { return previewState_; }
    const SaveState& saveState() const { return saveState_; }
    const ExportState& exportState() const { return export_; }
    bool shouldClose() const { return shouldClose_; }

    void setSelection(std::optional<EditorSelection> selection) override;
    void setTab(InspectorTab tab);
    void setTool(std::optional<Mark::Kind> tool);
    void setInkHex(quint32 ink);
    void setMarkWidth(double width);
    void setPlayhead(double seconds);
    void setIsPlaying(bool playing);
    void setExport(ExportState state);
    void setShouldClose(bool close);

    // The history, oldest first; the views enable Undo and Redo from them,
    // on projectChanged() and historyChanged().
    const QList<EditorProject>& undoStack() const { return undoStack_; }
    const QList<EditorProject>& redoStack() const { return redoStack_; }
    const std::optional<QString>& lastEditKey() const { return lastEditKey_; }

    // The one way to change the project. `change` edits a copy; an edit that
    // changes nothing, or leaves a number "project.json" cannot hold (NaN,
    // infinity), is dropped and records nothing. Otherwise the old project
    // becomes an undo step unless `key` equals the last edit's key. Returns
    // whether the project changed.
    bool edit(const std::optional<QString>& key, const std::function<void(EditorProject&)>& change);
    void undo();
    void redo();
    // Ends a gesture: the next keyed edit opens a new undo step. A gesture
    // that ends on the project it began from leaves no step.
    void endEdit() override;

    // The value at `path` of the project, written through keyed edits.
    template <class T>
    EditorBinding<T> binding(std::function<T&(EditorProject&)> path, const QString& key) {
        return {[this, path] { return path(const_cast<EditorProject&>(project_)); },
                [this, path, key](const T& value) { edit(key, [&](EditorProject& p) { path(p) = value; }); }};
    }

    // The zoom or mark the selection names, when it names one.
    std::optional<ZoomSegment> selectedZoom() const;
    std::optional<TimedMark> selectedMark() const;

    // Writes "project.json" now, unless it already holds the project (read
    // from it or written since the last change, and still there); saveState
    // becomes saved or failed. Returns whether the file holds the project.
    bool persist();
    // The window closes: playback stops, the preview rebuild and a running
    // export are cancelled, the players emptied, and the project saved.
    void teardown();

    // Transport. Playhead times are recording seconds; the player's are
    // output seconds (after cuts and speeds).
    void togglePlay();
    void play();
    // Moves the playhead (clamped to the recording) with a coarse seek.
    void seek(double time) override;
    // Stops playback, clears the selection and seeks to `time` (clamped).
    void scrub(double time) override;
    // Moves by `frames` 1/30 s of output time, with an exact seek.
    void step(int frames);
    // The end of the last kept segment in list order.
    double endOfKept() const override;

    // --- Clips and zooms (all recording seconds) -------------------------
    // Whether the playhead lies more than 0.05 s inside a segment.
    bool canCut() const override;
    // Splits the segment under the playhead; one undo step.
    void cut() override;
    // Deletes the selected clip (never the last one), zoom or mark.
    void deleteSelection() override;
    // Sets a clip's span; joins move the touching edge of the neighbour before or after.
    void retimeSegment(const QUuid& id, double start, double end, const QString& key, bool joinBefore,
                       bool joinAfter) override;
    // A zoom at `time` centred on the smoothed pointer, selected; false when there is no room.
    bool addZoom(double time) override;
    // Replaces every zoom by freshly generated ones (automatic zoom on) and clears the selection.
    void regenerateZooms();
    void updateZoom(const QUuid& id, const std::optional<QString>& key,
                    const std::function<void(ZoomSegment&)>& body) override;
    void updateMark(const QUuid& id, const std::optional<QString>& key,
                    const std::function<void(TimedMark&)>& body) override;

    // --- Marks (recording pixels, y down) ---------------------------------
    // A mark of `kind` with its default geometry at `time`; selected, the tool put away.
    void addMark(Mark::Kind kind, double time) override;
    // A mark of `shape` shown from one frame before `time` for 3 s.
    void addMark(const MarkShape& shape, double time);
    // The draft of a new mark of the current tool at `point`; none without a tool.
    std::optional<MarkShape> beginMark(QPointF point) const;
    // Selects a mark (the inspector shows Marks) or clears the selection.
    void selectMark(const std::optional<QUuid>& id);
    // Moves a handle of a mark; one undo step per mark until endEdit().
    void dragMark(const QUuid& id, Mark::Handle handle, QPointF to, QPointF by);
    // Where the video and the current zoom sit in a view of `size`.
    MarkLayout markLayout(QSizeF size) const;
    // The recording's pointer samples in time order (sorted once).
    const QList<CursorSample>& sortedCursor() const { return sortedCursor_; }

    // --- Keyboard --------------------------------------------------------
    // What a key does in the window, given whether the export sheet shows
    // and an export runs.
    enum class KeyAction {
        none,            // not an editor key: it goes on to the window
        consumed,        // taken without acting (a held Space, an idle letter)
        cancelExport,    // a running export stops, the sheet in any other face goes
        undo,
        redo,
        togglePlay,
        deleteSelection,
        close,
        step,            // by `frames`
        chooseTool,      // `tool`
        cut,
        toggleZoom,
    };
    struct KeyDecision {
        KeyAction action = KeyAction::none;
        int frames = 0;
        Mark::Kind tool = Mark::Kind::arrow;
        bool handled() const { return action != KeyAction::none; }
        bool operator==(const KeyDecision&) const = default;
    };
    static KeyDecision decideKey(const EditorKey& key, bool exportShown);
    // A key pressed in the window while no text field has the focus;
    // whether it was an editor command (then it goes no further).
    bool handleKey(const EditorKey& key);
    // Whether handleKey() would take the key, without acting on it.
    bool handlesKey(const EditorKey& key) const;

    // --- Export ------------------------------------------------------------
    // The recording's folder name and ".mp4" or ".mov" after the export format.
    QString exportFileName() const;
    // The first of "<name>.<ext>", "<name>-2.<ext>", "<name>-3.<ext>", ... in
    // `folder` at which nothing exists (a folder takes a name too).
    static std::filesystem::path freeExportPath(const std::filesystem::path& folder, const QString& name,
                                                const QString& ext);
    // Unless an export runs: stops playback and writes the project as it is
    // now into the library folder under the first free name, the export
    // state following its progress to done (with the path written), failed
    // (with the renderer's sentence) or, when stopped, back to the form.
    // A failed or stopped export leaves no file: the renderer gives the
    // movie its name only once complete, so nothing is deleted afterwards.
    void startExport();

    // The running export's stop; teardown requests it.
    void setExportTask(std::optional<std::stop_source> task) { exportTask_ = std::move(task); }
    const std::optional<std::stop_source>& exportTask() const { return exportTask_; }
    void setExportURL(std::optional<std::filesystem::path> url) { exportURL_ = std::move(url); }
    const std::optional<std::filesystem::path>& exportURL() const { return exportURL_; }

signals:
    void projectChanged();
    // The undo or redo stack changed. With an edit, an undo or a redo it
    // follows projectChanged(); a gesture that ended where it began gives up
    // its step with this alone.
    void historyChanged();
    void selectionChanged();
    void tabChanged();
    void toolChanged();
    void inkHexChanged();
    void markWidthChanged();
    void playheadChanged();
    void isPlayingChanged();
    void previewStateChanged();
    void saveStateChanged();
    void exportChanged();
    void shouldCloseChanged();

private:
    // After every change of the project: prune the selection, save later,
    // rebuild when the preview's part changed.
    void afterProjectChange();
    void setProject(EditorProject project);
    void schedulePersist();
    void saveAside();
    void rebuildPlayer(bool debounced);
    void buildPreview(quint64 generation, EditorProject project);
    void setPreviewState(PreviewState state);
    void setSaveState(SaveState state);
    void followPlayer(double outputTime);
    void playbackEnded();

    const RecordingSession session_;
    std::unique_ptr<EditorRenderer> renderer_;
    std::unique_ptr<PlaybackEngine> playback_;
    bool hasVideo_ = false;

    EditorProject project_;
    std::optional<EditorSelection> selection_;
    InspectorTab tab_ = InspectorTab::background;
    std::optional<Mark::Kind> tool_;
    quint32 inkHex_ = 0xE8A87C;
    double markWidth_ = 12;
    double playhead_ = 0;
    bool isPlaying_ = false;
    PreviewState previewState_;
    SaveState saveState_;
    // The project changed since "project.json" last held it (or it never did).
    bool unsaved_ = false;
    // Counts the saves started; a save aside that finishes after a later one
    // started says nothing.
    quint64 saveGeneration_ = 0;
    std::unique_ptr<SerialQueue> saver_;  // with Services::savesAside
    ExportState export_;
    bool shouldClose_ = false;

    QList<EditorProject> undoStack_;
    QList<EditorProject> redoStack_;
    std::optional<QString> lastEditKey_;

    std::unique_ptr<EditorTimer> saveTimer_;
    std::unique_ptr<EditorTimer> rebuildTimer_;
    std::optional<EditorProject> requestedPlayerProject_;
    // Each rebuild takes the next number; a result whose number is no longer
    // the latest was superseded and is dropped.
    quint64 rebuildGeneration_ = 0;

    std::optional<std::stop_source> exportTask_;
    quint64 exportGeneration_ = 0;  // a report of an earlier export is dropped
    std::optional<std::filesystem::path> exportURL_;
    QList<CursorSample> sortedCursor_;
    // The zooms of project_ for markLayout(), made again when they change.
    mutable ZoomLookup zoomLookup_;
};

}  // namespace pelmar
