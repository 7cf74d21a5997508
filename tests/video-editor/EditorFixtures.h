// Packages, a renderer whose builds the test finishes, and models on manual
// timers and fake players, shared by the video editor's tests.
#pragma once

#include "recording-model/core/RecordingStore.h"
#include "render/core/Composition.h"
#include "render/core/PlayerItem.h"
#include "support/TestSupport.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/support/FakePlayer.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace pelmar::test {

namespace fs = std::filesystem;

// A preview item that is never decoded: fake players only hold it.
inline std::shared_ptr<PlayerItem> placeholderItem() {
    return std::make_shared<PlayerItem>(std::make_shared<const Composition>(), AudioBuild{}, EditorProject{},
                                        RecordingSession{}, QSize(16, 9));
}

// Builds and exports wait until the test finishes them.
class FakeRenderer final : public EditorRenderer {
public:
    struct Build {
        EditorProject project;
        QPromise<PlayerItemResult> promise;
    };
    struct Export {
        EditorProject project;
        fs::path destination;
        std::function<void(double)> progress;
        std::stop_token stop;
        QPromise<RenderResult> promise;
        // Ends the export; the model hears of it on the next turn of the event loop.
        void finish(RenderResult result) {
            promise.addResult(std::move(result));
            promise.finish();
        }
    };

    QFuture<PlayerItemResult> playerItem(const EditorProject& project, const RecordingSession&) override {
        auto build = std::make_unique<Build>();
        build->project = project;
        build->promise.start();
        QFuture<PlayerItemResult> future = build->promise.future();
        builds.push_back(std::move(build));
        return future;
    }
    QFuture<RenderResult> render(const EditorProject& project, const RecordingSession&, const fs::path& destination,
                                 std::function<void(double)> progress, std::stop_token stop) override {
        auto job = std::make_unique<Export>();
        job->project = project;
        job->destination = destination;
        job->progress = std::move(progress);
        job->stop = std::move(stop);
        job->promise.start();
        QFuture<RenderResult> future = job->promise.future();
        exports.push_back(std::move(job));
        return future;
    }

    // Ends build `index` with `result`; its continuation runs on the next turn of the event loop.
    void finish(std::size_t index, PlayerItemResult result) {
        builds.at(index)->promise.addResult(std::move(result));
        builds.at(index)->promise.finish();
    }

    std::vector<std::unique_ptr<Build>> builds;
    std::vector<std::unique_ptr<Export>> exports;
};

// Runs what the event loop has queued (future continuations, posted calls).
inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A package folder "Take.pelmarproj" in a temporary folder with a
// placeholder "screen.mov" (fake renderers never read it) and the session
// that names it.
struct Package {
    explicit Package(double duration = 10, QList<CursorSample> cursor = {}) {
        folder = fs::path(dir.path().toStdString()) / "Take.pelmarproj";
        fs::create_directories(folder);
        std::ofstream(folder / "screen.mov") << "placeholder";
        session.folderName = QStringLiteral("Take");
        session.duration = duration;
        session.screenSize = QSizeF(1920, 1080);
        session.cursor = std::move(cursor);
        session.packageURL = folder;
    }
    fs::path project() const { return folder / "project.json"; }

    QTemporaryDir dir;
    fs::path folder;
    RecordingSession session;
};

// A model of `package` on manual timers and fake players, with its renderer at hand.
struct EditorRig {
    explicit EditorRig(const RecordingSession& session, bool savesAside = false) {
        auto fake = std::make_unique<FakeRenderer>();
        renderer = fake.get();
        VideoEditorModel::Services services;
        services.savesAside = savesAside;
        services.timers = timers.factory();
        services.players = [] { return std::make_unique<FakePlayer>(); };
        model = std::make_unique<VideoEditorModel>(session, std::move(fake), services);
    }
    FakePlayer& active() { return static_cast<FakePlayer&>(*model->playback().activePlayer()); }
    FakePlayer& idle() { return static_cast<FakePlayer&>(*model->playback().idlePlayer()); }
    // Finishes the latest build with a new item and lets the engine install it.
    std::shared_ptr<PlayerItem> installLatest() {
        auto item = placeholderItem();
        renderer->finish(renderer->builds.size() - 1, item);
        settle();
        idle().finishSeek();
        settle();
        return item;
    }

    ManualTimers timers;
    FakeRenderer* renderer = nullptr;
    std::unique_ptr<VideoEditorModel> model;
};

}  // namespace pelmar::test
