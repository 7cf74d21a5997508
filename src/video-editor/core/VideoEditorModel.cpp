/*
 * Holds the editor's state for one recording and connects the project, the preview player, the
 * project file and the export. Changes go through edit(), which works on a copy, keeps an undo
 * step and then lets afterProjectChange() schedule the save and, if the player's part differs, a
 * preview rebuild. Saves, rebuilds and exports answer later and carry generation numbers, so an
 * overtaken answer is ignored. The playhead counts seconds of the recording while the player
 * counts output seconds, and the transport methods convert between the two. teardown() stops
 * playback and writes the project last.
 */
#include "video-editor/core/VideoEditorModel.h"

#include "platform/core/Clock.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/SystemLog.h"
#include "recording-model/core/RecordingStore.h"
#include "shell/core/CaptureLibrary.h"
#include "render/core/Footage.h"
#include "render/core/ZoomGeneration.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/core/MediaPlayer.h"
#include "video-editor/core/ProjectEdits.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

namespace pelmar {

namespace {

constexpr double kFrameStep = 1.0 / 30;      // one frame step of output time
constexpr double kRewindMargin = 0.02;       // play() this close to the end starts over

bool fileExists(const std::filesystem::path& path) {
    // With the error code a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Collects the ids a selection may point to; afterProjectChange() drops a selection that is not
// among them.
QSet<QUuid> elementIds(const EditorProject& project) {
    QSet<QUuid> ids;
    for (const VideoSegment& segment : project.segments) ids.insert(segment.id);
    for (const ZoomSegment& zoom : project.zooms) ids.insert(zoom.id);
    for (const TimedMark& mark : project.marks) ids.insert(mark.id);
    return ids;
}

// The screen video's own length, read from its header; none when it cannot
// be read. A record straight from the recorder has no opened tracks: its
// package is opened for them.
std::optional<double> screenVideoLength(const RecordingSession& session) {
    std::shared_ptr<const PackageTracks> tracks = session.tracks;
    if (!tracks || tracks->screen() < 0) {
        std::expected<RecordingSession, RecordingError> loaded = RecordingSession::load(session.folder());
        if (!loaded) return std::nullopt;
        tracks = loaded->tracks;
    }
    auto module = renderMedia();
    if (!module) return std::nullopt;
    auto probe = (*module)->probe(tracks->screen(), MediaKind::movie);
    // The negated comparison also rejects a NaN length, which a test for zero or less would let
    // through.
    if (!probe || probe->oversized || !probe->video || !(probe->duration > 0)) return std::nullopt;
    return probe->duration;
}

RecordingSession withDuration(RecordingSession session, double duration) {
    session.duration = duration;
    return session;
}

// "project.json" holds finite numbers only.
bool storable(const EditorProject& project) { return RecordingStore::encodable(project); }

}  // namespace

QString rawValue(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::background: return QStringLiteral("Background");
    case InspectorTab::camera: return QStringLiteral("Camera");
    case InspectorTab::audio: return QStringLiteral("Audio");
    case InspectorTab::cursor: return QStringLiteral("Cursor");
    case InspectorTab::marks: return QStringLiteral("Marks");
    case InspectorTab::zoom: return QStringLiteral("Zoom");
    }
    return {};
}

// The match is exact, so "Camera" finds its tab and "camera" finds none.
std::optional<InspectorTab> inspectorTab(QStringView raw) {
    for (const InspectorTab tab : kAllInspectorTabs)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

// The stored length wins while it is usable and within the tolerance of the video's. A stored 0 or
// NaN beside a 12.5 s video gives 12.5; without a usable video length the stored value comes back
// even if it is unusable, so callers still have to test it.
double VideoEditorModel::believedDuration(double stored, std::optional<double> screenVideo) {
    if (!screenVideo || !std::isfinite(*screenVideo) || !(*screenVideo > 0)) return stored;
    if (std::isfinite(stored) && stored > 0 && std::abs(stored - *screenVideo) <= durationTolerance) return stored;
    return *screenVideo;
}

VideoEditorModel::Prepared VideoEditorModel::prepare(const RecordingSession& session) {
    Prepared prepared;
    const std::filesystem::path folder = session.folder();
    // Read beside the project: the first time, opening the media libraries
    // alone takes a good part of what reading a large project does.
    QFuture<std::optional<double>> screenVideo = QtConcurrent::run([session] { return screenVideoLength(session); });
    // This decides two things later: whether zooms may be generated below, and whether the
    // constructor schedules a first save.
    prepared.hadProject = fileExists(folder / RecordingSession::projectName);
    EditorProject project = session.loadProject();
    // result() waits for the probe started above, so the project is read in the meantime and
    // nothing after this runs without a settled length.
    const double duration = believedDuration(session.duration, screenVideo.result());
    // NaN differs from itself, so without the first test a length that stays NaN would be reported
    // as a change.
    if (!std::isnan(duration) && duration != session.duration)
        SystemLog::warn(QStringLiteral("pelmar: %1 gives its length as %2 s, but its screen video lasts %3 s: the "
                                       "video's length is used")
                            .arg(QString::fromStdString((folder / RecordingSession::sessionName).string()))
                            .arg(session.duration)
                            .arg(duration, 0, 'f', 3));
    prepared.duration = duration;
    prepared.hasVideo = duration > 0 && fileExists(folder / RecordingSession::screenName);
    // A project without clips gets one that spans the whole recording, so there is something to
    // cut and play.
    if (duration > 0 && project.segments.isEmpty())
        project.segments.append(VideoSegment{QUuid::createUuid(), 0, duration, 1});
    // Zooms are generated only for a recording that has no project file yet. A stored project
    // without zooms stays without them, otherwise deleted ones would return at the next opening.
    if (!prepared.hadProject && project.autoZoomEnabled && project.zooms.isEmpty())
        project.zooms = ZoomGeneration::segments(session.cursor, duration, ZoomGeneration::editorOptions);
    // Has to come before the next line, which moves the project away.
    prepared.zooms = ZoomLookup(project);
    prepared.project = std::move(project);
    // A session read from its package is in order already: then this is the
    // session's own list, shared, not a copy.
    prepared.sortedCursor = session.cursor;
    const auto byTime = [](const CursorSample& a, const CursorSample& b) { return a.time < b.time; };
    // The const iterators leave the shared list as it is. Only an unordered one is sorted, which
    // gives this model its own copy; samples with equal times keep their order.
    if (!std::is_sorted(prepared.sortedCursor.cbegin(), prepared.sortedCursor.cend(), byTime))
        std::stable_sort(prepared.sortedCursor.begin(), prepared.sortedCursor.end(), byTime);
    return prepared;
}

// The session is copied, not moved, into the first argument: the order in which arguments are
// evaluated is unspecified, and a move could empty it before prepare() reads it.
VideoEditorModel::VideoEditorModel(RecordingSession session, std::unique_ptr<EditorRenderer> renderer,
                                   Services services, QObject* parent)
    : VideoEditorModel(session, prepare(session), std::move(renderer), std::move(services), parent) {}

VideoEditorModel::VideoEditorModel(RecordingSession session, Prepared prepared,
                                   std::unique_ptr<EditorRenderer> renderer, Services services, QObject* parent)
    : QObject(parent), session_(withDuration(std::move(session), prepared.duration)),
      renderer_(std::move(renderer)) {
    if (!services.timers) services.timers = EditorTimer::qtTimers();
    if (!services.players) services.players = [] { return std::make_unique<MediaPlayer>(); };
    playback_ = std::make_unique<PlaybackEngine>(services.players);
    saveTimer_ = services.timers();
    // Without this queue saver_ stays null, and saveAside() then writes on the calling thread
    // through persist().
    if (services.savesAside) saver_ = std::make_unique<SerialQueue>("pelmar.save");
    rebuildTimer_ = services.timers();

    hasVideo_ = prepared.hasVideo;
    const bool hadProject = prepared.hadProject;
    project_ = std::move(prepared.project);
    sortedCursor_ = std::move(prepared.sortedCursor);
    zoomLookup_ = std::move(prepared.zooms);

    // The callbacks hold a guarded pointer, so one that comes after the model is gone does
    // nothing.
    QPointer<VideoEditorModel> self(this);
    playback_->onTime = [self](double time) {
        if (self) self->followPlayer(time);
    };
    playback_->onEnd = [self] {
        if (self) self->playbackEnded();
    };
    if (!hadProject) schedulePersist();
    // The first preview is built at once; the delay is only for rebuilds that follow edits.
    rebuildPlayer(false);
}

VideoEditorModel::~VideoEditorModel() = default;

// --- Plain setters ---------------------------------------------------------

void VideoEditorModel::setSelection(std::optional<EditorSelection> selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    emit selectionChanged();
}

void VideoEditorModel::setTab(InspectorTab tab) {
    if (tab_ == tab) return;
    tab_ = tab;
    emit tabChanged();
}

void VideoEditorModel::setTool(std::optional<Mark::Kind> tool) {
    if (tool_ == tool) return;
    tool_ = tool;
    emit toolChanged();
}

void VideoEditorModel::setInkHex(quint32 ink) {
    if (inkHex_ == ink) return;
    inkHex_ = ink;
    emit inkHexChanged();
}

void VideoEditorModel::setMarkWidth(double width) {
    if (markWidth_ == width) return;
    markWidth_ = width;
    emit markWidthChanged();
}

void VideoEditorModel::setPlayhead(double seconds) {
    if (playhead_ == seconds) return;
    playhead_ = seconds;
    emit playheadChanged();
}

void VideoEditorModel::setIsPlaying(bool playing) {
    if (isPlaying_ == playing) return;
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void VideoEditorModel::setExport(ExportState state) {
    export_ = std::move(state);
    emit exportChanged();
}

void VideoEditorModel::setShouldClose(bool close) {
    if (shouldClose_ == close) return;
    shouldClose_ = close;
    emit shouldCloseChanged();
}

void VideoEditorModel::setPreviewState(PreviewState state) {
    if (previewState_ == state) return;
    previewState_ = std::move(state);
    emit previewStateChanged();
}

void VideoEditorModel::setSaveState(SaveState state) {
    if (saveState_ == state) return;
    saveState_ = std::move(state);
    emit saveStateChanged();
}

// --- History ---------------------------------------------------------------

void VideoEditorModel::setProject(EditorProject project) {
    project_ = std::move(project);
    emit projectChanged();
}

// Returns false, with history and project untouched, when the change makes no difference or gives
// a project that cannot be stored. Successive edits under the same key share one undo step: a drag
// of 40 calls with one key appends the project once, at its first effective call. An edit without
// a key gets a step of its own.
bool VideoEditorModel::edit(const std::optional<QString>& key, const std::function<void(EditorProject&)>& change) {
    EditorProject copy = project_;
    change(copy);
    if (copy == project_) return false;
    if (!storable(copy)) return false;
    const bool merges = key && lastEditKey_ && *key == *lastEditKey_;
    const bool historyMoves = !merges || !redoStack_.isEmpty();
    if (!merges) {
        // At the limit the oldest step gives way, so the stack stops growing.
        if (undoStack_.size() >= historyLimit) undoStack_.removeFirst();
        undoStack_.append(project_);
    }
    // The undone states do not follow from the changed project, so they cannot be redone any more.
    redoStack_.clear();
    lastEditKey_ = key;
    setProject(std::move(copy));
    if (historyMoves) emit historyChanged();
    afterProjectChange();
    return true;
}

void VideoEditorModel::undo() {
    if (undoStack_.isEmpty()) return;
    EditorProject previous = undoStack_.takeLast();
    // The current project goes onto the other stack before setProject() replaces it. Resetting the
    // key makes the next edit open a new step, even under the key used last.
    redoStack_.append(project_);
    lastEditKey_.reset();
    setProject(std::move(previous));
    emit historyChanged();
    afterProjectChange();
}

void VideoEditorModel::redo() {
    if (redoStack_.isEmpty()) return;
    EditorProject next = redoStack_.takeLast();
    undoStack_.append(project_);
    lastEditKey_.reset();
    setProject(std::move(next));
    emit historyChanged();
    afterProjectChange();
}

void VideoEditorModel::endEdit() {
    // A gesture that ends where it began (a bar dragged away and back) would
    // leave a step whose undo shows nothing: take away the step it opened.
    const bool back = lastEditKey_ && !undoStack_.isEmpty() && undoStack_.last() == project_;
    // The key goes even when no step is taken away, so the next gesture under the same key can be
    // undone by itself. The comparison above needs it, hence the order.
    lastEditKey_.reset();
    if (!back) return;
    undoStack_.removeLast();
    emit historyChanged();
}

void VideoEditorModel::afterProjectChange() {
    // An undo may take away the very element that is selected, and the selection must not outlive
    // it.
    if (selection_ && !elementIds(project_).contains(selection_->id)) setSelection(std::nullopt);
    schedulePersist();
    // The comparison is with the project last ordered, not the one last shown. If A is shown, B is
    // ordered and an undo brings A back, A differs from B and is ordered again, which overtakes B.
    if (!requestedPlayerProject_ || !(*requestedPlayerProject_ == project_.playerProject())) rebuildPlayer(true);
}

std::optional<ZoomSegment> VideoEditorModel::selectedZoom() const {
    if (!selection_ || selection_->kind != EditorSelection::Kind::zoom) return std::nullopt;
    for (const ZoomSegment& zoom : project_.zooms)
        if (zoom.id == selection_->id) return zoom;
    return std::nullopt;
}

std::optional<TimedMark> VideoEditorModel::selectedMark() const {
    if (!selection_ || selection_->kind != EditorSelection::Kind::mark) return std::nullopt;
    for (const TimedMark& mark : project_.marks)
        if (mark.id == selection_->id) return mark;
    return std::nullopt;
}

// --- Autosave and preview rebuild -----------------------------------------

void VideoEditorModel::schedulePersist() {
    unsaved_ = true;
    ++saveGeneration_;  // a save aside of the project before this change must not call it saved
    setSaveState(SaveState::saving());
    QPointer<VideoEditorModel> self(this);
    saveTimer_->start(saveDelay, [self] {
        if (self) self->saveAside();
    });
}

// Hands the write to the queue with its own copy of the project and path, so edits made meanwhile
// do not reach it. The outcome is posted back here, because the model may only be touched on this
// thread.
void VideoEditorModel::saveAside() {
    if (!saver_) {
        persist();
        return;
    }
    // If this save is number 5 and an edit arrives during the write, the count becomes 6 and the
    // answer for 5 is ignored; the state stays "saving" until the next save reports.
    const quint64 generation = ++saveGeneration_;
    QPointer<VideoEditorModel> self(this);  // checked only back on this thread
    saver_->add(
        [self, generation, project = project_, file = session_.folder() / RecordingSession::projectName]() mutable {
            auto written = RecordingStore::write(project, file);
            std::optional<QString> failure;
            if (!written) failure = written.error().description();
            // The application object is the receiver because the model may be gone by the time the
            // write ends; the guarded pointer is tested only once the call is back.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self = std::move(self), generation, failure = std::move(failure)] {
                    if (!self || generation != self->saveGeneration_) return;  // a later save says how it went
                    self->unsaved_ = failure.has_value();
                    self->setSaveState(failure ? SaveState::failed(*failure) : SaveState::saved());
                },
                Qt::QueuedConnection);
        });
}

// Writes the project before returning and tells whether it is on disk. It also replaces a delayed
// save that has not started yet, so the timer is stopped first.
bool VideoEditorModel::persist() {
    saveTimer_->stop();
    const std::filesystem::path file = session_.folder() / RecordingSession::projectName;
    // Closing an unchanged large project would encode and write it all again
    // on the interface thread.
    std::error_code ec;
    // A save aside that has not reported yet leaves unsaved_ set, so it is not relied on here. The
    // file is looked for as well, and a missing one is written again.
    if (!unsaved_ && std::filesystem::is_regular_file(file, ec)) {
        setSaveState(SaveState::saved());
        return true;
    }
    // Answers of earlier saves aside that arrive after this are ignored and cannot replace the
    // state set below.
    ++saveGeneration_;
    std::expected<void, RecordingError> written;
    // After the saves aside still queued, which it supersedes.
    const auto write = [&] { written = RecordingStore::write(project_, file); };
    if (saver_)
        saver_->run(write);
    else
        write();
    setSaveState(written ? SaveState::saved() : SaveState::failed(written.error().description()));
    unsaved_ = !written;
    return written.has_value();
}

void VideoEditorModel::rebuildPlayer(bool debounced) {
    if (!hasVideo_) return;
    rebuildTimer_->stop();
    // Raised when the rebuild is ordered, not when the delay ends, so a build already under way is
    // out of date from this moment.
    const quint64 generation = ++rebuildGeneration_;
    requestedPlayerProject_ = project_.playerProject();
    if (!debounced) {
        buildPreview(generation, project_);
        return;
    }
    QPointer<VideoEditorModel> self(this);
    // The timer takes a copy of the project, so the one built is the one noted in
    // requestedPlayerProject_.
    rebuildTimer_->start(rebuildDelay, [self, generation, project = project_] {
        if (self) self->buildPreview(generation, project);
    });
}

void VideoEditorModel::buildPreview(quint64 generation, EditorProject project) {
    // Asked twice: when the item arrives, and by install() once its positioning seek is over,
    // since a newer rebuild can be ordered during either wait.
    const auto superseded = [this, generation] { return generation != rebuildGeneration_; };
    renderer_->playerItem(project, session_)
        .then(this, [this, superseded, project](const EditorRenderer::PlayerItemResult& item) {
            if (superseded()) return;
            if (!item) {
                setPreviewState(PreviewState::failed(item.error().description()));
                return;
            }
            const double duration = session_.duration;
            // The playhead as it is when the new item is positioned, within the kept material.
            const auto time = [this, project, duration] {
                // A playhead beyond the kept clips would otherwise ask for a time past the end of
                // the output.
                return std::min(project.outputDuration(duration), project.outputTime(playhead_, duration));
            };
            QPointer<VideoEditorModel> self(this);
            // The time function may use the model directly because install() calls it before
            // returning. The outcome can come much later, so its callback holds a guarded pointer.
            playback_->install(*item, time, superseded, [self](PlaybackEngine::InstallOutcome outcome) {
                if (!self) return;
                switch (outcome.kind) {
                case PlaybackEngine::InstallOutcome::Kind::installed: self->setPreviewState(PreviewState::ready()); break;
                // The preview state stays as it is: the rebuild that overtook this one reports its
                // own result.
                case PlaybackEngine::InstallOutcome::Kind::cancelled: break;
                case PlaybackEngine::InstallOutcome::Kind::failed:
                    self->setPreviewState(PreviewState::failed(outcome.error));
                    break;
                }
            });
        });
}

void VideoEditorModel::teardown() {
    setIsPlaying(false);
    playback_->pause();
    rebuildTimer_->stop();
    // A build that has left the timer can still deliver its item; the new number makes it out of
    // date, so it is not installed into the emptied players.
    ++rebuildGeneration_;
    playback_->shutdown();
    // The export is only asked to stop and is not waited for, whereas the write below is finished
    // when this method returns.
    if (exportTask_) exportTask_->request_stop();
    persist();
}

// --- Transport --------------------------------------------------------------

double VideoEditorModel::endOfKept() const {
    const QList<VideoSegment> kept = project_.keptSegments(session_.duration);
    return kept.isEmpty() ? session_.duration : kept.back().end;
}

void VideoEditorModel::togglePlay() {
    if (isPlaying_) {
        setIsPlaying(false);
        playback_->pause();
        return;
    }
    play();
}

void VideoEditorModel::play() {
    if (!hasVideo_) return;
    const double out = project_.outputTime(playhead_, session_.duration);
    const double total = project_.outputDuration(session_.duration);
    // With 10 s of output, a playhead at 9.99 s starts over and one at 9.97 s plays on. The seek
    // comes before the player starts, so it runs from the new place.
    if (out >= total - kRewindMargin) seek(0);
    setIsPlaying(true);
    playback_->play();
}

void VideoEditorModel::seek(double time) {
    double t = time <= 0 ? 0 : time;
    if (session_.duration < t) t = session_.duration;
    // NaN passes both comparisons above unchanged and becomes 0 here. Infinity has already been
    // cut to the recording's length.
    if (std::isnan(t)) t = 0;
    setPlayhead(t);
    // The request is coarse, so a picture near the time may show first; the engine settles it with
    // an exact seek.
    playback_->seek(project_.outputTime(t, session_.duration), false);
}

void VideoEditorModel::follow(TimelineChange change, QObject* context, std::function<void()> slot) {
    switch (change) {
    case TimelineChange::project: connect(this, &VideoEditorModel::projectChanged, context, std::move(slot)); return;
    case TimelineChange::selection:
        connect(this, &VideoEditorModel::selectionChanged, context, std::move(slot));
        return;
    case TimelineChange::playhead: connect(this, &VideoEditorModel::playheadChanged, context, std::move(slot)); return;
    }
}

void VideoEditorModel::scrub(double time) {
    setIsPlaying(false);
    playback_->pause();
    if (selection_) setSelection(std::nullopt);
    // Unlike in seek(), infinity goes to the start here, not the end. The inner max gives 0 for a
    // negative or NaN length, so the clamp has a valid range.
    seek(std::clamp(std::isfinite(time) ? time : 0.0, 0.0, std::max(0.0, session_.duration)));
}

// Moves in output time, so a step across a cut goes on in the next kept clip instead of into the
// removed part. The target stays between 0 and the output's length, and the seek is exact because
// neighbouring frames must be told apart.
void VideoEditorModel::step(int frames) {
    const double out = project_.outputTime(playhead_, session_.duration);
    const double total = project_.outputDuration(session_.duration);
    double target = out + frames * kFrameStep;
    if (target <= 0) target = 0;
    if (total < target) target = total;
    // When the target has no matching time in the recording, the playhead goes to the end of the
    // last kept clip.
    setPlayhead(project_.sourceTime(target, session_.duration).value_or(endOfKept()));
    playback_->seek(target, true);
}

void VideoEditorModel::followPlayer(double outputTime) {
    // A report that comes after a pause would pull the playhead away from where it was put.
    if (!isPlaying_) return;
    if (const auto t = project_.sourceTime(outputTime, session_.duration)) setPlayhead(*t);
}

void VideoEditorModel::playbackEnded() {
    setIsPlaying(false);
    // The player has already paused itself, but the engine still remembers the wish to play and
    // would start the next installed item. The playhead is put on the end because the last report
    // may fall short of it.
    playback_->pause();
    setPlayhead(endOfKept());
}

// --- Clips and zooms ---------------------------------------------------------

bool VideoEditorModel::canCut() const { return ProjectEdits::segment(project_, playhead_).has_value(); }

void VideoEditorModel::cut() {
    const double at = playhead_;
    // Too close to a clip's edge nothing is split, so edit() sees an equal project and adds no
    // undo step.
    edit(std::nullopt, [at](EditorProject& p) { ProjectEdits::cut(p, at); });
}

void VideoEditorModel::deleteSelection() {
    if (!selection_) return;
    const EditorSelection selected = *selection_;
    // The selection is not cleared here: afterProjectChange() drops it once its element is gone.
    // When the last clip is refused the project is unchanged, and it stays selected.
    edit(std::nullopt, [&selected](EditorProject& p) {
        switch (selected.kind) {
        case EditorSelection::Kind::video:
            // The last clip stays.
            if (p.segments.size() >= 2) p.segments.removeIf([&](const VideoSegment& s) { return s.id == selected.id; });
            break;
        case EditorSelection::Kind::zoom:
            p.zooms.removeIf([&](const ZoomSegment& z) { return z.id == selected.id; });
            break;
        case EditorSelection::Kind::mark:
            p.marks.removeIf([&](const TimedMark& m) { return m.id == selected.id; });
            break;
        }
    });
}

// Sets a clip's edges and, if asked, moves the touching edge of a neighbour along. With clips 0 to
// 4 and 4 to 10, starting the second at 5 with joinBefore ends the first at 5, so no gap opens.
// Neighbours are found by list position, and the times are stored as given, so the caller keeps
// them in range.
void VideoEditorModel::retimeSegment(const QUuid& id, double start, double end, const QString& key, bool joinBefore,
                                     bool joinAfter) {
    edit(key, [&](EditorProject& p) {
        const auto at = std::find_if(p.segments.begin(), p.segments.end(), [&](const VideoSegment& s) { return s.id == id; });
        if (at == p.segments.end()) return;
        const qsizetype i = at - p.segments.begin();
        p.segments[i].start = start;
        p.segments[i].end = end;
        if (joinBefore && i > 0) p.segments[i - 1].end = start;
        if (joinAfter && i + 1 < p.segments.size()) p.segments[i + 1].start = end;
    });
}

bool VideoEditorModel::addZoom(double time) {
    const QPointF focus = ZoomGeneration::smoothedPosition(time, sortedCursor_, 0.35);
    std::optional<ZoomSegment> added;
    // Without room insertZoom() changes nothing, so there is no undo step and `added` stays empty.
    edit(std::nullopt, [&](EditorProject& p) { added = ProjectEdits::insertZoom(p, time, focus, session_.duration); });
    if (!added) return false;
    setSelection(EditorSelection::zoom(added->id));
    setTab(InspectorTab::zoom);
    return true;
}

void VideoEditorModel::regenerateZooms() {
    const QList<ZoomSegment> zooms =
        ZoomGeneration::segments(session_.cursor, session_.duration, ZoomGeneration::editorOptions);
    // The whole list is replaced, zooms made by hand included, in one step that a single undo
    // takes back.
    edit(std::nullopt, [&](EditorProject& p) {
        p.zooms = zooms;
        p.autoZoomEnabled = true;
    });
    setSelection(std::nullopt);
}

// Runs `body` on the zoom with this id inside edit(). An unknown id leaves the copy equal, so
// neither an undo step nor a save follows. Calls that belong to one gesture should pass the same
// key.
void VideoEditorModel::updateZoom(const QUuid& id, const std::optional<QString>& key,
                                  const std::function<void(ZoomSegment&)>& body) {
    edit(key, [&](EditorProject& p) {
        for (ZoomSegment& zoom : p.zooms)
            if (zoom.id == id) {
                body(zoom);
                return;
            }
    });
}

void VideoEditorModel::updateMark(const QUuid& id, const std::optional<QString>& key,
                                  const std::function<void(TimedMark&)>& body) {
    edit(key, [&](EditorProject& p) {
        for (TimedMark& mark : p.marks)
            if (mark.id == id) {
                body(mark);
                return;
            }
    });
}

// --- Marks ------------------------------------------------------------------

namespace {

int counterMarks(const EditorProject& project) {
    return int(std::count_if(project.marks.begin(), project.marks.end(),
                             [](const TimedMark& m) { return m.shape.kind == Mark::Kind::counter; }));
}

}  // namespace

// Places a mark of default size around the middle of the screen, in screen units. On 1920 by 1080
// the middle is (960, 540), and an arrow runs from (768, 432) to (1056, 594).
void VideoEditorModel::addMark(Mark::Kind kind, double time) {
    const double w = session_.screenSize.width(), h = session_.screenSize.height();
    const QPointF c(w / 2, h / 2);
    MarkShape shape;
    shape.kind = kind;
    shape.colorHex = inkHex_;
    shape.width = markWidth_;
    shape.points = {c};
    switch (kind) {
    case Mark::Kind::arrow:
        shape.from = c - QPointF(0.1 * w, 0.1 * h);
        shape.to = c + QPointF(0.05 * w, 0.05 * h);
        break;
    case Mark::Kind::rect:
    case Mark::Kind::ellipse:
    case Mark::Kind::blur:
        shape.from = c - QPointF(0.15 * w, 0.1 * h);
        shape.to = c + QPointF(0.15 * w, 0.1 * h);
        break;
    case Mark::Kind::pen:
        shape.points.clear();
        // Thirteen points make one full sine wave, a fifth of the screen wide. On 1920 by 1080 it
        // spans x from 768 to 1152 and swings 43.2 above and below the middle.
        for (int j = 0; j <= 12; ++j)
            shape.points.append({c.x() + (j / 12.0 - 0.5) * 0.2 * w, c.y() + std::sin(2 * std::numbers::pi * j / 12) * 0.04 * h});
        shape.from = shape.points.front();
        shape.to = shape.points.back();
        break;
    case Mark::Kind::text:
        shape.from = QPointF(c.x() - 0.05 * w, c.y());
        shape.to = c;
        shape.text = QStringLiteral("Text");
        break;
    case Mark::Kind::counter:
        shape.from = c;
        shape.to = c;
        // Numbered by how many counters exist: with two in the project the new one reads 3.
        shape.text = QString::number(counterMarks(project_) + 1);
        break;
    }
    addMark(shape, time);
}

void VideoEditorModel::addMark(const MarkShape& shape, double time) {
    const double d = session_.duration;
    // The mark begins 1/30 s early but leaves 0.3 s before the end where the recording is long
    // enough. In a 10 s recording, time 9.9 gives 9.867, which is cut to 9.7, and the mark ends at
    // 10 instead of 12.7.
    const double start = std::min(std::max(0.0, time - 1.0 / 30), std::max(0.0, d - 0.3));
    TimedMark mark;
    mark.shape = shape;
    mark.start = start;
    mark.end = std::min(d, start + 3);
    mark.fadeIn = 0;
    mark.fadeOut = 0.3;
    if (!edit(std::nullopt, [&](EditorProject& p) { p.marks.append(mark); })) return;
    setTool(std::nullopt);
    // Selected only after edit() has stored it, because afterProjectChange() clears a selection
    // whose id is not in the project.
    selectMark(mark.id);
}

// Makes the starting shape for the chosen tool with both ends at the point, and none without a
// tool. The project does not change until the shape is passed to addMark().
std::optional<MarkShape> VideoEditorModel::beginMark(QPointF point) const {
    if (!tool_) return std::nullopt;
    MarkShape shape;
    shape.kind = *tool_;
    shape.from = point;
    shape.to = point;
    if (*tool_ == Mark::Kind::pen) shape.points = {point};
    shape.text = *tool_ == Mark::Kind::text      ? QStringLiteral("Text")
                 : *tool_ == Mark::Kind::counter ? QString::number(counterMarks(project_) + 1)
                                                 : QString();
    shape.colorHex = inkHex_;
    shape.width = markWidth_;
    return shape;
}

void VideoEditorModel::selectMark(const std::optional<QUuid>& id) {
    setSelection(id ? std::optional(EditorSelection::mark(*id)) : std::nullopt);
    if (id) setTab(InspectorTab::marks);
}

void VideoEditorModel::dragMark(const QUuid& id, Mark::Handle handle, QPointF to, QPointF by) {
    // The id in the key merges the moves of one drag into a single undo step, while dragging
    // another mark opens a new one. endEdit() closes the step.
    const QString key = QStringLiteral("mark-drag-") + id.toString(QUuid::WithoutBraces).toUpper();
    updateMark(id, key, [&](TimedMark& mark) { mark.shape.drag(handle, to, by); });
}

MarkLayout VideoEditorModel::markLayout(QSizeF size) const {
    const QSizeF source = session_.screenSize;
    const QSize canvas = project_.background.backdrop().canvasSize(source.toSize());
    // The smaller ratio makes the whole canvas fit. If a 1600 by 900 screen has a 2000 by 1200
    // canvas, a 1000 by 600 view gives 0.5, and the screen is shown 800 by 450 at (100, 75).
    const double k = std::min(size.width() / canvas.width(), size.height() / canvas.height());
    const QSizeF shown(k * source.width(), k * source.height());
    MarkLayout layout;
    layout.frame = QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown);
    // The lookup is kept between calls and built again only when it belongs to another state of
    // the project.
    if (!zoomLookup_.isOf(project_)) zoomLookup_ = ZoomLookup(project_);
    layout.zoom = zoomLookup_.rect(playhead_, sortedCursor_);
    layout.source = source;
    return layout;
}

// --- Export -----------------------------------------------------------------

namespace {

QString exportExtension(const EditorProject& project) {
    return project.exportSettings.format == ExportSettings::Format::mov ? QStringLiteral("mov")
                                                                          : QStringLiteral("mp4");
}

QDateTime clockNow() {
    const auto since = Clock::current().now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

QString VideoEditorModel::exportFileName() const {
    return session_.folderName + QLatin1Char('.') + exportExtension(project_);
}

std::filesystem::path VideoEditorModel::freeExportPath(const std::filesystem::path& folder, const QString& name,
                                                       const QString& ext) {
    const auto taken = [](const std::filesystem::path& path) {
        std::error_code ec;
        // This looks at a link itself, so one that points nowhere still counts as taken and the
        // export is not written through it.
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    };
    std::filesystem::path candidate = folder / (name + QLatin1Char('.') + ext).toStdString();
    // If "take.mp4" exists, "take-2.mp4" is tried next, then "take-3.mp4".
    for (int k = 2; taken(candidate); ++k)
        candidate = folder / (name + QLatin1Char('-') + QString::number(k) + QLatin1Char('.') + ext).toStdString();
    return candidate;
}

void VideoEditorModel::startExport() {
    if (export_.isRunning()) return;
    setIsPlaying(false);
    playback_->pause();
    const std::filesystem::path url =
        freeExportPath(Capture::libraryFolder(), session_.folderName, exportExtension(project_));
    setExportURL(url);
    const QDateTime startedAt = clockNow();
    setExport(ExportState::running(0, startedAt));

    const quint64 generation = ++exportGeneration_;
    std::stop_source stop;
    setExportTask(stop);
    QPointer<VideoEditorModel> self(this);
    auto progress = [self, generation, startedAt](double p) {
        // Progress that arrives after the export has ended would otherwise put the finished state
        // back to running.
        if (!self || generation != self->exportGeneration_ || !self->export_.isRunning()) return;
        self->setExport(ExportState::running(p, startedAt));
    };
    renderer_->render(project_, session_, url, progress, stop.get_token())
        .then(this, [this, generation](const EditorRenderer::RenderResult& result) {
            if (generation != exportGeneration_) return;
            if (result) {
                std::error_code ec;
                const std::uintmax_t size = std::filesystem::file_size(*result, ec);
                setExportURL(*result);
                // A size that cannot be read becomes 0; the export still counts as done.
                setExport(ExportState::done(*result, ec ? 0 : std::int64_t(size)));
            } else if (const auto* error = std::get_if<RenderError>(&result.error())) {
                setExport(ExportState::failed(error->description()));
            } else {
                // An end that is neither a file nor a RenderError goes back to the form without a
                // message.
                setExport(ExportState::form());
            }
            setExportTask(std::nullopt);
        });
}

// --- Keyboard ---------------------------------------------------------------

VideoEditorModel::KeyDecision VideoEditorModel::decideKey(const EditorKey& key, bool exportShown) {
    using A = KeyAction;
    // While the export sheet is up Escape is the only key that counts, so typing there cannot edit
    // the project behind it.
    if (exportShown) return key.code == EditorKey::escape ? KeyDecision{A::cancelExport} : KeyDecision{};
    if (key.command) {
        if (key.characters == u"z") return {key.shift ? A::redo : A::undo};
        return {};
    }
    if (key.control || key.option) return {};
    switch (key.code) {
    // A held space bar repeats; the repeats are used up without toggling, or playback would
    // flicker on and off.
    case EditorKey::space: return {key.isRepeat ? A::consumed : A::togglePlay};
    case EditorKey::backspace:
    case EditorKey::forwardDelete: return {A::deleteSelection};
    case EditorKey::escape: return {A::close};
    // With shift a step is 30 frames of 1/30 s, so one second.
    case EditorKey::left: return {A::step, key.shift ? -30 : -1};
    case EditorKey::right: return {A::step, key.shift ? 30 : 1};
    default: break;
    }
    static const std::pair<char16_t, Mark::Kind> tools[] = {
        {u'a', Mark::Kind::arrow}, {u'r', Mark::Kind::rect}, {u'o', Mark::Kind::ellipse}, {u'd', Mark::Kind::pen},
        {u't', Mark::Kind::text},  {u'b', Mark::Kind::blur}, {u'n', Mark::Kind::counter}};
    if (key.characters.size() != 1) return {};
    const char16_t letter = key.characters.front().unicode();
    for (const auto& [l, kind] : tools)
        if (letter == l) return {A::chooseTool, 0, kind};
    if (letter == u'c') return {A::cut};
    if (letter == u'z') return {A::toggleZoom};
    return {};
}

// Takes the same decision as handleKey() without carrying it out, so the two cannot disagree for
// the same state.
bool VideoEditorModel::handlesKey(const EditorKey& key) const { return decideKey(key, !export_.isHidden()).handled(); }

bool VideoEditorModel::handleKey(const EditorKey& key) {
    const KeyDecision decision = decideKey(key, !export_.isHidden());
    switch (decision.action) {
    case KeyAction::none: return false;
    case KeyAction::consumed: break;
    case KeyAction::cancelExport:
        // Escape with the sheet up: stops a running export, else puts the sheet away.
        if (export_.isRunning()) {
            // The state stays "running" until the renderer answers; startExport()'s continuation
            // then sets the final one.
            if (exportTask_) exportTask_->request_stop();
        } else {
            setExport(ExportState::hidden());
        }
        break;
    case KeyAction::undo: undo(); break;
    case KeyAction::redo: redo(); break;
    case KeyAction::togglePlay: togglePlay(); break;
    case KeyAction::deleteSelection: deleteSelection(); break;
    case KeyAction::close: setShouldClose(true); break;
    case KeyAction::step: step(decision.frames); break;
    case KeyAction::chooseTool:
        setTab(InspectorTab::marks);
        // Pressing the letter of the tool in hand puts it away.
        setTool(tool_ == decision.tool ? std::nullopt : std::optional(decision.tool));
        break;
    case KeyAction::cut: cut(); break;
    case KeyAction::toggleZoom:
        // Without a selected zoom nothing changes, yet the key still counts as handled.
        if (const auto zoom = selectedZoom())
            updateZoom(zoom->id, std::nullopt, [](ZoomSegment& z) { z.isOn = !z.isOn; });
        break;
    }
    return true;
}

}  // namespace pelmar
