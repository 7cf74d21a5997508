#pragma once

#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingSession.h"
#include "render/core/AudioMixer.h"
#include "render/core/FrameRecipe.h"
#include "render/core/Footage.h"
#include "render/core/OutputTimeline.h"
#include "render/core/PlayerItem.h"
#include "shell/core/RecordingPackages.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pelmar {

// Turns a recording package and its edit into pictures and sound: the one
// object the video editor and the record card hold for a recording (the
// shell makes one per opened package). It opens a package's media once and
// keeps it, makes frame recipes with a one-entry cache of the backdrop
// stage, and writes exported movies.
//
// Lives on the main thread: its caches are read and written only there.
// Loading and writing run on the renderer's pool (offMain) and report back
// through futures continued on the main thread; a renderer destroyed while
// an export runs stops that export.
class CoreImageVideoRenderer final : public QObject, public VideoRenderer {
public:
    // Everything opened from one package.
    struct Media {
        Footage screen;                      // the video track of "screen.mov"
        QSize natural;                       // its pixels
        std::optional<Footage> screenAudio;  // the first audio track of "screen.mov"
        std::optional<Footage> camera;       // the video track of "camera.mov", when the take has one
        std::optional<Footage> mic;          // the audio track of "mic.m4a", when the take has one
        std::shared_ptr<const PointerTrack> pointer;  // the session's pointer samples, for every recipe
    };
    using MediaResult = std::expected<std::shared_ptr<const Media>, RenderError>;
    // The path the movie was written to.
    using RenderResult = std::expected<std::filesystem::path, RenderFailure>;

    CoreImageVideoRenderer();
    ~CoreImageVideoRenderer() override;

    // The recording's media: from the cache when this renderer opened it
    // before (no file is touched then), otherwise loaded off the main
    // thread and cached once loaded. A call while that recording's load is
    // under way waits for the same load. A failure caches nothing.
    QFuture<MediaResult> media(const RecordingSession& session);

    // Opens the media of a package, on any thread, without a cache. The
    // package's own checked descriptors are read; a record without them
    // loads its package again. A screen movie without a usable video track
    // fails with noVideoTrack, one larger than 16384 pixels on a side with
    // a reader error before any picture is decoded.
    static MediaResult loadMedia(const RecordingSession& session);

    // The frame recipe of `project` over a screen video of `source` pixels,
    // its output scaled to the export quality's height but at most
    // `maxHeight` (the preview passes 1080, the export no cap). The stage is
    // reused while the background, source and output size stay the same.
    // `pointer` is the session's pointer track (the media's); without it the
    // recipe makes its own.
    std::expected<FrameRecipe, RenderError> makeRecipe(const EditorProject& project, const RecordingSession& session,
                                                       QSize source,
                                                       int maxHeight = std::numeric_limits<int>::max(),
                                                       std::shared_ptr<const PointerTrack> pointer = {});

    // The sound of an edit: the screen's and the microphone's along the
    // pieces, and the project's music (a plain file inside the package)
    // from the start. Opening the music may fail; a music file without
    // sound is left out. Any thread.
    static std::expected<AudioBuild, RenderError> addAudio(const EditorProject& project, const Media& media,
                                                           const OutputTimeline& timeline,
                                                           const std::filesystem::path& package);

    // The pool that loading and writing run on, away from the main thread.
    static QThreadPool& pool();
    // Runs `body` once on the pool; its result arrives through the future.
    template <typename Body>
    static auto offMain(Body body) {
        return QtConcurrent::run(&pool(), std::move(body));
    }

    // How decoded sound is handed on wherever the renderer reads it.
    static const PcmSettings& pcm();

    // The item the editor's player plays for `project` (the whole project:
    // only its blur marks are drawn into the frames, at most 1080 lines
    // high). The media and a kept stage come from this renderer's caches on
    // the main thread; the timeline, the recipe (its stage drawn when none
    // fits), the sound and the tracks' first frames are made on the pool. The result
    // arrives on the main thread; the first failing step's error fails it.
    using PlayerItemResult = std::expected<std::shared_ptr<PlayerItem>, RenderError>;
    QFuture<PlayerItemResult> playerItem(const EditorProject& project, const RecordingSession& session);

    // Writes the movie of `project` to `destination`, in the project's
    // export format, quality and speed. `progress` is called on the main
    // thread with values in steps of at least 0.005 up to 0.99, then 1.0
    // once the file is complete. The movie appears under its name only when
    // complete, and never replaces a file: a name taken meanwhile gives the
    // next free numbered one, and the result holds the path written. A
    // failure or a stop leaves the destination as it was. A stop requested
    // through `stop` ends it with RenderCancelled.
    QFuture<RenderResult> render(const EditorProject& project, const RecordingSession& session,
                                 const std::filesystem::path& destination, std::function<void(double)> progress,
                                 std::stop_token stop = {});

private:
    struct StageKey {
        BackgroundStyle background;
        QSize source;
        QSize output;
        bool operator==(const StageKey&) const = default;
    };
    struct CachedStage {
        StageKey key;
        FrameRecipe::Stage stage;
    };
    struct Reporter;

    // Callers that came while a recording's load was under way.
    using MediaWaiters = std::vector<std::shared_ptr<QPromise<MediaResult>>>;

    std::optional<CachedStage> cachedStage_;
    QHash<QUuid, std::shared_ptr<const Media>> mediaCache_;
    QHash<QUuid, std::shared_ptr<MediaWaiters>> mediaLoading_;
    std::shared_ptr<Reporter> reporter_;
    std::stop_source stopAll_;
};

}  // namespace pelmar
