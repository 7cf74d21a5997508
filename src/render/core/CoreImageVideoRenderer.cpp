/*
 * Runs the work behind the editor's player and the movie export as chains of futures that
 * alternate between the main thread and a shared pool. Both chains start with media(), which loads
 * a recording once and lets calls made meanwhile wait for that load. Steps that touch the caches
 * are continued with the renderer as context, while pool steps work on captured values and shared
 * pointers. Player items hand a newly drawn stage back to be cached at the end of their chain;
 * exports take theirs through makeRecipe() before going to the pool. Destroying the renderer
 * silences progress first and then requests a stop of running exports.
 */
#include "render/core/CoreImageVideoRenderer.h"

#include "render/core/ExportWriter.h"
#include "render/core/OutputSize.h"
#include "platform/core/UsableCpus.h"

#include <QMetaObject>
#include <mutex>

namespace pelmar {

namespace {

// What the main thread prepares for the pool's part of an export.
struct Prepared {
    // Its audio is still empty when the main thread hands it over; the pool step fills it in
    // before writing.
    ExportJob job;
    // Still needed on the pool, where addAudio() reads the screen's and the microphone's sound
    // from it.
    std::shared_ptr<const CoreImageVideoRenderer::Media> media;
};
using PreparedResult = std::expected<Prepared, RenderFailure>;

// A stop that comes from the caller or from the renderer going away.
struct Stops {
    // Either callback below requests a stop on this one source, so the writer has a single token
    // to watch. The callbacks stay registered as long as this object lives, which is why the pool
    // step captures it.
    std::stop_source source;
    std::optional<std::stop_callback<std::function<void()>>> caller;
    std::optional<std::stop_callback<std::function<void()>>> renderer;
};

}  // namespace

// Hands progress from the lanes to the main thread while the renderer lives.
struct CoreImageVideoRenderer::Reporter {
    // Guards `renderer`, which lanes read on their own threads and the destructor clears on the
    // main thread.
    std::mutex mutex;
    CoreImageVideoRenderer* renderer = nullptr;

    void post(const std::function<void(double)>& progress, double value) {
        // Held until the call is queued, so the renderer cannot be destroyed between the check and
        // its use as the receiver. Queuing also keeps the lock short: `progress` itself runs
        // later, outside it.
        const std::lock_guard lock(mutex);
        if (renderer && progress)
            QMetaObject::invokeMethod(renderer, [progress, value] { progress(value); }, Qt::QueuedConnection);
    }
};

CoreImageVideoRenderer::CoreImageVideoRenderer() : reporter_(std::make_shared<Reporter>()) {
    reporter_->renderer = this;
}

CoreImageVideoRenderer::~CoreImageVideoRenderer() {
    {
        // Waits for a post under way. Lanes that outlive the renderer share the reporter and find
        // null from here on, so their progress is dropped.
        const std::lock_guard lock(reporter_->mutex);
        reporter_->renderer = nullptr;
    }
    // Runs the `renderer` callback of each export still registered, which passes the stop on to
    // its own source. Nothing here waits for the pool to finish.
    stopAll_.request_stop();
}

QThreadPool& CoreImageVideoRenderer::pool() {
    static QThreadPool shared;
    // A static initialiser, so the size is set once, even when the first calls come from several
    // threads.
    static const bool sized = (shared.setMaxThreadCount(usableCpus()), true);
    (void)sized;
    return shared;
}

const PcmSettings& CoreImageVideoRenderer::pcm() {
    static const PcmSettings settings;
    return settings;
}

CoreImageVideoRenderer::MediaResult CoreImageVideoRenderer::loadMedia(const RecordingSession& session) {
    std::shared_ptr<const PackageTracks> tracks = session.tracks;
    if (!tracks) {
        auto loaded = RecordingSession::load(session.folder());
        if (!loaded) return std::unexpected(RenderError::reader(loaded.error().description()));
        tracks = loaded->tracks;
    }
    auto module = renderMedia();
    if (!module) return std::unexpected(module.error());

    const MediaFile screenFile{tracks->screen(), tracks};
    auto probe = (*module)->probe(screenFile.fd, MediaKind::movie);
    if (!probe) return std::unexpected(probe.error());
    // Checked before the video track, so an oversized movie is reported as too large and not as
    // lacking video.
    if (probe->oversized) return std::unexpected(RenderError::reader(QStringLiteral("The screen video is too large.")));
    if (!probe->video || probe->video->size.isEmpty()) return std::unexpected(RenderError::noVideoTrack());

    auto media = std::make_shared<Media>();
    // Once per recording, here off the main thread; every recipe shares it.
    media->pointer = PointerTrack::of(session.cursor);
    media->screen = {screenFile, MediaKind::movie, probe->video->stream, probe->duration, probe->video->firstSample,
                     probe->video->size, probe->video->colours};
    media->natural = probe->video->size;
    // The sound comes from the same file as the picture, so it takes the probe's duration; it
    // starts at 0 and has no size or colours.
    if (!probe->audio.empty())
        media->screenAudio = Footage{screenFile, MediaKind::movie, probe->audio.front().stream, probe->duration, 0, {}, {}};
    // The session must name a camera file and the package must hold a descriptor for it; otherwise
    // the take simply has no camera. Once both are there, a failed load fails the whole media. The
    // microphone below follows the same rule.
    if (session.cameraFileName && tracks->camera() >= 0) {
        auto camera = Footage::load({tracks->camera(), tracks}, MediaKind::movie, false);
        if (!camera) return std::unexpected(camera.error());
        media->camera = *camera;
    }
    if (session.micFileName && tracks->mic() >= 0) {
        auto mic = Footage::load({tracks->mic(), tracks}, MediaKind::movie, true);
        if (!mic) return std::unexpected(mic.error());
        media->mic = *mic;
    }
    return media;
}

QFuture<CoreImageVideoRenderer::MediaResult> CoreImageVideoRenderer::media(const RecordingSession& session) {
    if (const auto found = mediaCache_.constFind(session.id); found != mediaCache_.cend())
        return QtFuture::makeReadyFuture(MediaResult(*found));
    const QUuid id = session.id;
    // The editor's own opening and an export asked for at once share one load.
    if (const auto loading = mediaLoading_.constFind(id); loading != mediaLoading_.cend()) {
        // A later caller gets a promise of its own, which the first caller's continuation fulfils
        // with the same result, success or failure.
        auto waiter = std::make_shared<QPromise<MediaResult>>();
        waiter->start();
        (*loading)->push_back(waiter);
        return waiter->future();
    }
    auto waiters = std::make_shared<MediaWaiters>();
    // Registered before the load starts, so that the next call for this recording finds it. The
    // first caller is not in the list: it receives the continuation's own future.
    mediaLoading_.insert(id, waiters);
    return offMain([session] { return loadMedia(session); }).then(this, [this, id, waiters](MediaResult result) {
        if (result) mediaCache_.insert(id, *result);
        // Cache and list are settled before any waiter is told, because finish() may run a
        // waiter's continuation at once. If that calls media() again, it finds the cached media
        // or, after a failure, starts a new load; it must not append to the list being walked
        // here.
        mediaLoading_.remove(id);
        for (const auto& waiter : *waiters) {
            waiter->addResult(result);
            waiter->finish();
        }
        return result;
    });
}

std::expected<FrameRecipe, RenderError> CoreImageVideoRenderer::makeRecipe(const EditorProject& project,
                                                                           const RecordingSession& session,
                                                                           QSize source, int maxHeight,
                                                                           std::shared_ptr<const PointerTrack> pointer) {
    const QSize output = OutputSize::of(project, source, maxHeight);
    // `maxHeight` counts only through the output size, so a preview and an export of equal size
    // share a stage. With different sizes each replaces the other's, as there is one entry.
    // Anything else drawn from the project must not depend on the stage, since changing it does
    // not redraw the stage.
    StageKey key{project.background, source, output};
    if (!cachedStage_ || !(cachedStage_->key == key)) {
        auto stage = FrameRecipe::makeStage(project, QSizeF(source), output);
        // A failure returns before the assignment, so the earlier stage stays cached.
        if (!stage) return std::unexpected(stage.error());
        cachedStage_ = CachedStage{std::move(key), std::move(*stage)};
    }
    return FrameRecipe(project, session, cachedStage_->stage, std::move(pointer));
}

std::expected<AudioBuild, RenderError> CoreImageVideoRenderer::addAudio(const EditorProject& project,
                                                                       const Media& media,
                                                                       const OutputTimeline& timeline,
                                                                       const std::filesystem::path& package) {
    // Stays empty for a project without music. With music, a file that cannot be opened or loaded
    // fails the whole sound.
    std::optional<Footage> music;
    if (project.audio.music) {
        const std::filesystem::path file = project.audio.music->url.toLocalFile().toStdString();
        auto opened = MediaFile::openInside(file, package);
        if (!opened) return std::unexpected(opened.error());
        auto loaded = Footage::load(*opened, MediaKind::music, true);
        if (!loaded) return std::unexpected(loaded.error());
        music = *loaded;
    }
    return AudioLayout::build(project, media.screenAudio, media.mic, music, timeline);
}

QFuture<CoreImageVideoRenderer::PlayerItemResult> CoreImageVideoRenderer::playerItem(const EditorProject& project,
                                                                                    const RecordingSession& session) {
    // What the main thread settles for the pool. The stage travels in here, so the pool step has
    // no need to read `cachedStage_`.
    struct Planned {
        std::shared_ptr<const Media> media;
        StageKey key;
        std::optional<FrameRecipe::Stage> stage;  // the kept one, when it fits
        bool camera = false;
    };
    using PlannedResult = std::expected<Planned, RenderError>;
    struct Built {
        PlayerItemResult item;
        std::optional<CachedStage> stage;  // a stage made for this item, to keep
    };
    // The stage and the recipe are made from this version, the timeline and the sound from the
    // full project.
    const EditorProject player = project.playerProject();

    // On the main thread: the media and which stage to use.
    auto planned = media(session).then(this, [this, project, player](MediaResult media) -> PlannedResult {
        if (!media) return std::unexpected(media.error());
        const QSize source = (*media)->natural;
        // Must be built from the same three values as the key in makeRecipe(), as both are
        // compared with the same cached entry.
        StageKey key{player.background, source, OutputSize::of(player, source, PlayerItem::maxHeight)};
        std::optional<FrameRecipe::Stage> stage;
        // Copied, not moved: the cached stage remains for the next item or export.
        if (cachedStage_ && cachedStage_->key == key) stage = cachedStage_->stage;
        return Planned{*media, std::move(key), std::move(stage),
                       project.camera.isVisible && (*media)->camera.has_value()};
    });

    // On the pool: the timeline (one piece per kept clip), the recipe (its
    // stage drawn when none was kept; a backdrop with its shadow at 1080
    // lines is a few tens of milliseconds the interface would otherwise
    // wait for), the sound and the first frames, then the composition.
    const std::filesystem::path package = session.folder();
    // Captures values and not `this`, so the step does not depend on the renderer still being
    // there.
    auto built = planned.then(&pool(), [project, player, session, package](PlannedResult planned) -> Built {
        if (!planned) return {std::unexpected(planned.error()), std::nullopt};
        auto timeline = OutputTimeline::make(project, planned->media->screen.duration);
        if (!timeline) return {std::unexpected(timeline.error()), std::nullopt};
        std::optional<CachedStage> made;
        if (!planned->stage) {
            auto stage = FrameRecipe::makeStage(player, QSizeF(planned->key.source), planned->key.output);
            if (!stage) return {std::unexpected(stage.error()), std::nullopt};
            // The copy to be cached is taken first, because the next line moves the stage out.
            made = CachedStage{planned->key, *stage};
            planned->stage = std::move(*stage);
        }
        const Media& media = *planned->media;
        auto recipe = std::make_shared<const FrameRecipe>(player, session, std::move(*planned->stage), media.pointer);
        auto audio = addAudio(project, media, *timeline, package);
        // From here on a failure still carries `made`, so a stage already drawn is cached even
        // though the item fails.
        if (!audio) return {std::unexpected(audio.error()), std::move(made)};
        const std::optional<Footage> camera = planned->camera ? media.camera : std::nullopt;
        auto leading = std::make_shared<LeadingFrames>();
        const std::pair<int, std::optional<Footage>> tracks[] = {{TrackId::screen, media.screen},
                                                                  {TrackId::camera, camera}};
        for (const auto& [id, footage] : tracks) {
            if (!footage) continue;
            auto first = HeldFrames::firstFrame(*footage);
            if (!first) return {std::unexpected(first.error()), std::move(made)};
            // A track without a decodable first frame gets no entry and does not fail the item;
            // only an error does.
            if (*first) leading->insert(id, std::move(**first));
        }
        auto composition = std::make_shared<const Composition>(
            Composition::make(*timeline, media.screen, camera, std::move(recipe), std::move(leading)));
        return {std::make_shared<PlayerItem>(std::move(composition), std::move(*audio), player, session, media.natural),
                std::move(made)};
    });

    return built.then(this, [this](Built built) {
        // Empty when a kept stage was used, and then the cache is left alone. Of several items
        // under way, the last to finish with a new stage decides what is kept.
        if (built.stage) cachedStage_ = std::move(built.stage);
        return built.item;
    });
}

QFuture<CoreImageVideoRenderer::RenderResult> CoreImageVideoRenderer::render(const EditorProject& project,
                                                                            const RecordingSession& session,
                                                                            const std::filesystem::path& destination,
                                                                            std::function<void(double)> progress,
                                                                            std::stop_token stop) {
    auto stops = std::make_shared<Stops>();
    // The callbacks capture a copy of the source, which shares its stop state; capturing `stops`
    // would make the object own itself and never be freed. A token already stopped runs its
    // callback right here, and the export then ends once the writer looks at its token.
    stops->caller.emplace(std::move(stop), [source = stops->source]() mutable { source.request_stop(); });
    stops->renderer.emplace(stopAll_.get_token(), [source = stops->source]() mutable { source.request_stop(); });

    // On the main thread: the media, the timeline and the recipe.
    auto prepared = media(session).then(this, [this, project, session](MediaResult media) -> PreparedResult {
        if (!media) return std::unexpected(media.error());
        auto timeline = OutputTimeline::make(project, (*media)->screen.duration);
        if (!timeline) return std::unexpected(timeline.error());
        // Reads and may replace `cachedStage_`, so this step has to stay on the main thread. The
        // largest int means no cap on the height.
        auto recipe = makeRecipe(project, session, (*media)->natural, std::numeric_limits<int>::max(),
                                 (*media)->pointer);
        if (!recipe) return std::unexpected(recipe.error());
        Prepared result;
        result.job.timeline = std::move(*timeline);
        result.job.screen = (*media)->screen;
        // A hidden camera is left out of the job, so the writer does not open or decode it.
        if (project.camera.isVisible) result.job.camera = (*media)->camera;
        result.job.recipe = std::make_shared<const FrameRecipe>(std::move(*recipe));
        result.job.format = project.exportSettings.format;
        result.media = *media;
        return result;
    });

    // On the pool: the sound, then the movie.
    const std::filesystem::path package = session.folder();
    auto written = prepared.then(&pool(), [project, package, destination, progress, stops,
                                           reporter = reporter_](PreparedResult prepared) -> RenderResult {
        if (!prepared) return std::unexpected(prepared.error());
        // Done on the pool because it may open and load the music file.
        auto audio = addAudio(project, *prepared->media, prepared->job.timeline, package);
        if (!audio) return std::unexpected(audio.error());
        prepared->job.audio = std::move(*audio);
        // Blocks this pool thread until the writer's lanes are joined, so the lambda may refer to
        // locals. The encoder lane calls it, and the reporter carries the value to the main
        // thread.
        return ExportWriter::write(
            prepared->job, destination, [&](double value) { reporter->post(progress, value); },
            stops->source.get_token());
    });

    return written.then(this, [progress](RenderResult result) {
        // The writer's own values stop at 0.99; 1.0 is reported only after the movie has its final
        // name. After a failure or a stop it is not sent.
        if (result && progress) progress(1.0);
        return result;
    });
}

}  // namespace pelmar
