#include "video-editor/core/VideoEditorModel.h"

#include "recording-model/core/RecordingStore.h"
#include "render/core/ZoomGeneration.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/core/MediaPlayer.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace pelmar {

namespace {

constexpr double kFrameStep = 1.0 / 30;      // one frame step of output time
constexpr double kRewindMargin = 0.02;       // play() this close to the end starts over

bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

QSet<QUuid> elementIds(const EditorProject& project) {
    QSet<QUuid> ids;
    for (const VideoSegment& segment : project.segments) ids.insert(segment.id);
    for (const ZoomSegment& zoom : project.zooms) ids.insert(zoom.id);
    for (const TimedMark& mark : project.marks) ids.insert(mark.id);
    return ids;
}

// "project.json" holds finite numbers only.
bool storable(const EditorProject& project) { return RecordingStore::encode(project).has_value(); }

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

std::optional<InspectorTab> inspectorTab(QStringView raw) {
    for (const InspectorTab tab : kAllInspectorTabs)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

VideoEditorModel::VideoEditorModel(RecordingSession session, std::unique_ptr<EditorRenderer> renderer,
                                   Services services, QObject* parent)
    : QObject(parent), session_(std::move(session)), renderer_(std::move(renderer)) {
    if (!services.timers) services.timers = EditorTimer::qtTimers();
    if (!services.players) services.players = [] { return std::make_unique<MediaPlayer>(); };
    playback_ = std::make_unique<PlaybackEngine>(services.players);
    saveTimer_ = services.timers();
    rebuildTimer_ = services.timers();

    const std::filesystem::path folder = session_.folder();
    hasVideo_ = session_.duration > 0 && fileExists(folder / RecordingSession::screenName);
    const bool hadProject = fileExists(folder / RecordingSession::projectName);
    EditorProject project = session_.loadProject();
    if (session_.duration > 0 && project.segments.isEmpty())
        project.segments.append(VideoSegment{QUuid::createUuid(), 0, session_.duration, 1});
    if (!hadProject && project.autoZoomEnabled && project.zooms.isEmpty())
        project.zooms = ZoomGeneration::segments(session_.cursor, session_.duration, ZoomGeneration::editorOptions);
    project_ = std::move(project);

    QPointer<VideoEditorModel> self(this);
    playback_->onTime = [self](double time) {
        if (self) self->followPlayer(time);
    };
    playback_->onEnd = [self] {
        if (self) self->playbackEnded();
    };
    if (!hadProject) schedulePersist();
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

bool VideoEditorModel::edit(const std::optional<QString>& key, const std::function<void(EditorProject&)>& change) {
    EditorProject copy = project_;
    change(copy);
    if (copy == project_) return false;
    if (!storable(copy)) return false;
    const bool merges = key && lastEditKey_ && *key == *lastEditKey_;
    if (!merges) {
        if (undoStack_.size() >= historyLimit) undoStack_.removeFirst();
        undoStack_.append(project_);
    }
    redoStack_.clear();
    lastEditKey_ = key;
    setProject(std::move(copy));
    afterProjectChange();
    return true;
}

void VideoEditorModel::undo() {
    if (undoStack_.isEmpty()) return;
    EditorProject previous = undoStack_.takeLast();
    redoStack_.append(project_);
    lastEditKey_.reset();
    setProject(std::move(previous));
    afterProjectChange();
}

void VideoEditorModel::redo() {
    if (redoStack_.isEmpty()) return;
    EditorProject next = redoStack_.takeLast();
    undoStack_.append(project_);
    lastEditKey_.reset();
    setProject(std::move(next));
    afterProjectChange();
}

void VideoEditorModel::endEdit() { lastEditKey_.reset(); }

void VideoEditorModel::afterProjectChange() {
    if (selection_ && !elementIds(project_).contains(selection_->id)) setSelection(std::nullopt);
    schedulePersist();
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
    setSaveState(SaveState::saving());
    QPointer<VideoEditorModel> self(this);
    saveTimer_->start(saveDelay, [self] {
        if (self) self->persist();
    });
}

bool VideoEditorModel::persist() {
    saveTimer_->stop();
    auto written = RecordingStore::write(project_, session_.folder() / RecordingSession::projectName);
    setSaveState(written ? SaveState::saved() : SaveState::failed(written.error().description()));
    return written.has_value();
}

void VideoEditorModel::rebuildPlayer(bool debounced) {
    if (!hasVideo_) return;
    rebuildTimer_->stop();
    const quint64 generation = ++rebuildGeneration_;
    requestedPlayerProject_ = project_.playerProject();
    if (!debounced) {
        buildPreview(generation, project_);
        return;
    }
    QPointer<VideoEditorModel> self(this);
    rebuildTimer_->start(rebuildDelay, [self, generation, project = project_] {
        if (self) self->buildPreview(generation, project);
    });
}

void VideoEditorModel::buildPreview(quint64 generation, EditorProject project) {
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
                return std::min(project.outputDuration(duration), project.outputTime(playhead_, duration));
            };
            QPointer<VideoEditorModel> self(this);
            playback_->install(*item, time, superseded, [self](PlaybackEngine::InstallOutcome outcome) {
                if (!self) return;
                switch (outcome.kind) {
                case PlaybackEngine::InstallOutcome::Kind::installed: self->setPreviewState(PreviewState::ready()); break;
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
    ++rebuildGeneration_;
    playback_->shutdown();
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
    if (out >= total - kRewindMargin) seek(0);
    setIsPlaying(true);
    playback_->play();
}

void VideoEditorModel::seek(double time) {
    double t = time <= 0 ? 0 : time;
    if (session_.duration < t) t = session_.duration;
    if (std::isnan(t)) t = 0;
    setPlayhead(t);
    playback_->seek(project_.outputTime(t, session_.duration), false);
}

void VideoEditorModel::step(int frames) {
    const double out = project_.outputTime(playhead_, session_.duration);
    const double total = project_.outputDuration(session_.duration);
    double target = out + frames * kFrameStep;
    if (target <= 0) target = 0;
    if (total < target) target = total;
    setPlayhead(project_.sourceTime(target, session_.duration).value_or(endOfKept()));
    playback_->seek(target, true);
}

void VideoEditorModel::followPlayer(double outputTime) {
    if (!isPlaying_) return;
    if (const auto t = project_.sourceTime(outputTime, session_.duration)) setPlayhead(*t);
}

void VideoEditorModel::playbackEnded() {
    setIsPlaying(false);
    playback_->pause();
    setPlayhead(endOfKept());
}

// --- Keyboard ---------------------------------------------------------------

bool VideoEditorModel::handleKey(const EditorKey&) { return false; }

bool VideoEditorModel::handlesKey(const EditorKey&) const { return false; }

}  // namespace pelmar
