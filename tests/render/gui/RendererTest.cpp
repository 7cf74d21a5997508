/*
 * Checks how CoreImageVideoRenderer loads a package's media, adds its music and prepares the stage
 * that frames are drawn on. Packages are made on disk and read back as sessions by loaded(). Tests
 * of the cache go through a renderer's media(), which answers with a future, while tests of what
 * gets loaded call the static loadMedia() and have the result at once. Sharing is proved by
 * comparing addresses and image cache keys, not contents.
 */
#include "render/MediaFixtures.h"
#include "render/RenderFixtures.h"
#include "render/core/CoreImageVideoRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelmar {
namespace {

using Media = CoreImageVideoRenderer::Media;

// The loaded media of a package, through `renderer`'s cache.
CoreImageVideoRenderer::MediaResult mediaOf(CoreImageVideoRenderer& renderer, const RecordingSession& session) {
    QFuture<CoreImageVideoRenderer::MediaResult> future = renderer.media(session);
    // result() would block this thread until the load is done, so the future is polled first, for
    // a minute at most.
    EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
    return future.result();
}

// Returns a value, so it cannot use ASSERT: a package that fails to load is reported and an empty
// session handed back.
RecordingSession loaded(const std::filesystem::path& package) {
    auto session = RecordingSession::load(package);
    EXPECT_TRUE(session) << session.error().description().toStdString();
    return session ? *session : RecordingSession{};
}

class RendererTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(RendererTest, OpensAPackageOnceAndKeepsIt) {
    const auto package = test::makePackage(
        home.path(), {test::screenMovie(), test::micSound(), test::cameraMovie(), {}, test::fullSession()});
    const RecordingSession session = loaded(package);
    CoreImageVideoRenderer renderer;
    const auto first = mediaOf(renderer, session);
    ASSERT_TRUE(first) << first.error().description().toStdString();
    // first holds a pointer to the media, so it has to stay alive as long as this reference is
    // used.
    const Media& media = **first;
    EXPECT_EQ(media.natural, QSize(1280, 720));
    EXPECT_NEAR(media.screen.duration, 2, 0.05);
    ASSERT_TRUE(media.screenAudio && media.camera && media.mic);
    EXPECT_EQ(media.screenAudio->firstSample, 0);
    EXPECT_EQ(media.camera->size, QSize(320, 240));

    // The pointer is put in order once, with the media, and every recipe
    // shares the samples as the session holds them.
    ASSERT_TRUE(media.pointer);
    // Without samples the address check below would prove nothing about sharing.
    ASSERT_FALSE(session.cursor.isEmpty());
    // QList copies its data when a shared list is written to, so equal addresses mean that
    // ordering the samples changed and copied nothing.
    EXPECT_EQ(media.pointer->samples.constData(), session.cursor.constData());
    const auto recipe = renderer.makeRecipe(EditorProject{}, session, media.natural, 1080, media.pointer);
    ASSERT_TRUE(recipe);
    // Compares the lists themselves, not just their data: the recipe refers to the media's list
    // and keeps none of its own.
    EXPECT_EQ(&recipe->cursor(), &media.pointer->samples);

    // The second call is answered from the cache, at once.
    const QFuture<CoreImageVideoRenderer::MediaResult> again = renderer.media(session);
    // Checked without waiting, so a call that started another load would fail here.
    ASSERT_TRUE(again.isFinished());
    ASSERT_TRUE(again.result());
    EXPECT_EQ(again.result()->get(), first->get());
}

TEST_F(RendererTest, CallsWhileALoadRunsShareIt) {
    const auto package = test::makePackage(home.path(), {test::screenMovie()});
    const RecordingSession session = loaded(package);
    CoreImageVideoRenderer renderer;
    // The second and third calls come before the first load can report back.
    QFuture<CoreImageVideoRenderer::MediaResult> futures[] = {renderer.media(session), renderer.media(session),
                                                              renderer.media(session)};
    ASSERT_TRUE(test::waitUntil([&] { return std::ranges::all_of(futures, &QFuture<CoreImageVideoRenderer::MediaResult>::isFinished); },
                                std::chrono::seconds(60)));
    for (auto& future : futures) {
        // Each caller gets a future with exactly one result, whether it started the load or joined
        // it.
        ASSERT_EQ(future.resultCount(), 1);
        ASSERT_TRUE(future.result()) << future.result().error().description().toStdString();
        // The same object for all three, so they were served by one load.
        EXPECT_EQ(future.result()->get(), futures[0].result()->get());
    }
}

TEST_F(RendererTest, CameraAndSoundOnlyWhereTheTakeHasThem) {
    // camera.mov is in the package but the record names no camera.
    auto package = test::makePackage(home.path(), {test::greyMovie()});
    // Copied in after the package was made, so the session stays without a camera and the file
    // alone must not bring one.
    std::filesystem::copy_file(test::cameraMovie(), package / "camera.mov");
    auto media = CoreImageVideoRenderer::loadMedia(loaded(package));
    ASSERT_TRUE(media);
    EXPECT_FALSE((*media)->camera);
    EXPECT_FALSE((*media)->screenAudio);  // the grey movie has no sound

    // A camera file without a picture: no camera footage, no failure.
    test::TempHome other;
    package = test::makePackage(other.path(), {test::twoTrackMovie(), {}, test::soundOnlyMovie()});
    media = CoreImageVideoRenderer::loadMedia(loaded(package));
    ASSERT_TRUE(media) << media.error().description().toStdString();
    EXPECT_FALSE((*media)->camera);
    // Of two sound tracks, the first.
    ASSERT_TRUE((*media)->screenAudio);
    // The index counts the streams of the file, not its sound tracks, among which the first would
    // be 0.
    EXPECT_EQ((*media)->screenAudio->stream, 1);
}

TEST_F(RendererTest, MusicIsAPlainFileInsideThePackage) {
    const auto package = test::makePackage(home.path(), {test::greyMovie()});
    const auto media = CoreImageVideoRenderer::loadMedia(loaded(package));
    ASSERT_TRUE(media);
    EditorProject project;
    const auto timeline = OutputTimeline::make(project, (*media)->screen.duration);
    ASSERT_TRUE(timeline);
    // Each call replaces the music in the one shared project, so the calls do not add up.
    const auto withMusic = [&](const std::filesystem::path& file) {
        project.audio.music = MusicTrack{QUrl::fromLocalFile(test::qs(file)), 0.5};
        return CoreImageVideoRenderer::addAudio(project, **media, *timeline, package);
    };
    std::filesystem::copy_file(test::musicSound(), package / "music.mp3");
    const auto music = withMusic(package / "music.mp3");
    ASSERT_TRUE(music) << music.error().description().toStdString();
    // The grey movie is silent and the package has no microphone, so the music is the one track.
    ASSERT_EQ(music->tracks.size(), 1);
    EXPECT_EQ(music->tracks[0].volume, 0.5f);

    // A file without sound is left out.
    std::filesystem::copy_file(test::greyMovie(), package / "silent.mov");
    const auto silent = withMusic(package / "silent.mov");
    ASSERT_TRUE(silent);
    // Nothing else in this package sounds, so leaving the file out leaves no track at all.
    EXPECT_TRUE(silent->isEmpty());

    // Outside the package, through a link, or not sound at all: the export fails.
    std::filesystem::create_symlink(test::musicSound(), package / "link.mp3");
    test::writeFile(package / "text.mp3", "not sound at all");
    for (const auto& file : {test::musicSound(), package / "link.mp3", package / "text.mp3"})
        EXPECT_FALSE(withMusic(file)) << file;
}

TEST_F(RendererTest, TheStageIsKeptWhileBackgroundAndSizesStay) {
    CoreImageVideoRenderer renderer;
    const RecordingSession session = test::fullSession();
    EditorProject project = test::fullProject();
    // The default height is no cap, so the quality alone sets the size.
    const auto stageOf = [&](const EditorProject& p, int maxHeight = std::numeric_limits<int>::max()) {
        auto recipe = renderer.makeRecipe(p, session, {1280, 720}, maxHeight);
        EXPECT_TRUE(recipe);
        // Copies of a QImage share its data and its cacheKey, so keys can still be compared after
        // the recipe is gone. A failed recipe gives an empty stage instead of a crash.
        return recipe ? recipe->stage() : FrameRecipe::Stage{};
    };
    const FrameRecipe::Stage first = stageOf(project);
    EXPECT_EQ(first.outputSize, QSize(1734, 1080));

    project.marks.clear();  // anything but the background keeps the stage
    project.camera.isVisible = false;
    EXPECT_EQ(stageOf(project).base.cacheKey(), first.base.cacheKey());

    project.exportSettings.quality = ExportSettings::Quality::k4;
    const FrameRecipe::Stage k4 = stageOf(project);
    // Not twice the full HD width, which would be 2 * 1734 = 3468, so one quality's size cannot be
    // had by scaling another's.
    EXPECT_EQ(k4.outputSize, QSize(3470, 2160));
    EXPECT_NE(k4.base.cacheKey(), first.base.cacheKey());
    // The project still asks for 4K here; the cap alone brings the size down.
    EXPECT_EQ(stageOf(project, 1080).outputSize, QSize(1734, 1080));  // the preview's cap

    project.background.presetName = QStringLiteral("Coral");
    // Capped again so that this stage has the size of the first one and differs from it in its
    // background.
    EXPECT_NE(stageOf(project, 1080).base.cacheKey(), first.base.cacheKey());
}

}  // namespace
}  // namespace pelmar
