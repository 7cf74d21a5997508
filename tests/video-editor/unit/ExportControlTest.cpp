// Exporting from the editor model: the file's name in the library folder,
// the export state through progress, success, failure and a stop, and the
// files a failed or stopped export leaves (none of its own, none removed).
#include "video-editor/EditorFixtures.h"

#include "platform/core/Clock.h"
#include "shell/core/CaptureLibrary.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// Each row runs in a temporary folder of its own, so the entries of one row cannot clash with
// those of another. The two lists are apart because a file and a folder are created by different
// calls, while both must make a name count as taken.
struct NameCase {
    const char* name;
    std::vector<std::string> files;    // present in the folder
    std::vector<std::string> folders;  // present as folders
    const char* expected;
};

// The bare name is tried first and the numbering starts at 2, so "Take.mp4" and "Take-2.mp4" lead
// to "Take-3.mp4". The search takes the first gap rather than one past the highest number: with
// "Take-2.mp4" alone in the folder the answer is still "Take.mp4". The extension belongs to the
// name compared, which is why "Take.mov" blocks nothing.
const NameCase kNameCases[] = {
    {"a free name", {}, {}, "Take.mp4"},
    {"taken once", {"Take.mp4"}, {}, "Take-2.mp4"},
    {"taken twice", {"Take.mp4", "Take-2.mp4"}, {}, "Take-3.mp4"},
    {"only the second taken", {"Take-2.mp4"}, {}, "Take.mp4"},
    {"a folder takes the name", {}, {"Take.mp4"}, "Take-2.mp4"},
    {"another extension is no clash", {"Take.mov"}, {}, "Take.mp4"},
};

TEST(ExportNames, FirstFreeNameInTheFolder) {
    for (const NameCase& c : kNameCases) {
        QTemporaryDir dir;
        const fs::path folder(dir.path().toStdString());
        for (const std::string& f : c.files) writeFile(folder / f, "x");
        for (const std::string& f : c.folders) fs::create_directory(folder / f);
        EXPECT_EQ(VideoEditorModel::freeExportPath(folder, QStringLiteral("Take"), QStringLiteral("mp4")),
                  folder / c.expected)
            << c.name;
    }
}

// The link's target does not exist, so a check that follows links would report the name as free.
// The search has to look at the directory entry itself to arrive at "Take-2.mp4".
TEST(ExportNames, ADanglingLinkTakesTheName) {
    QTemporaryDir dir;
    const fs::path folder(dir.path().toStdString());
    ASSERT_EQ(::symlink("nowhere", (folder / "Take.mp4").c_str()), 0);
    EXPECT_EQ(VideoEditorModel::freeExportPath(folder, QStringLiteral("Take"), QStringLiteral("mp4")),
              folder / "Take-2.mp4");
}

// The members are built before SetUp runs and destroyed after TearDown. The fake clock is
// therefore installed only while it exists, and the global pointer is cleared before the object
// behind it goes.
class ExportControl : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    void TearDown() override { Clock::install(nullptr); }

    fs::path library() const { return Capture::libraryFolder(); }
    VideoEditorModel& model() { return *rig.model; }
    // Uses at() so that a test asking for an export that was not started gets an exception instead
    // of reading past the end of the list.
    FakeRenderer::Export& job(std::size_t i = 0) { return *rig.renderer->exports.at(i); }

    // Declared first, so it is built before the rig and outlives it.
    TempHome home;
    FakeClock clock{Clock::TimePoint(std::chrono::seconds(1'800'000'000))};
    Package package;
    // Takes the package's session, so it has to stay declared after the package.
    EditorRig rig{package.session};
};

TEST_F(ExportControl, WritesIntoTheLibraryFollowingProgressToDone) {
    rig.installLatest();
    model().play();
    ASSERT_TRUE(model().isPlaying());
    EXPECT_EQ(model().exportFileName(), "Take.mp4");

    model().startExport();
    EXPECT_FALSE(model().isPlaying()) << "exporting stops playback";
    ASSERT_EQ(rig.renderer->exports.size(), 1u);
    EXPECT_EQ(job().destination, library() / "Take.mp4");
    EXPECT_EQ(job().project, model().project());
    EXPECT_EQ(model().exportURL(), library() / "Take.mp4");
    ASSERT_TRUE(model().exportTask());
    // The pointer leads into the state the model holds. It is fetched again after a report or a
    // finish, since a new state may replace the alternative it points to.
    const auto* running = std::get_if<ExportState::Running>(&model().exportState().value);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->progress, 0);
    EXPECT_EQ(running->startedAt.toSecsSinceEpoch(), 1'800'000'000);

    // A second start while this one runs does nothing.
    model().startExport();
    EXPECT_EQ(rig.renderer->exports.size(), 1u);

    // Moves the time on so that a start taken anew with the progress report would read
    // 1'800'000'003 and fail the comparison below.
    clock.advance(3s);
    job().progress(0.5);
    running = std::get_if<ExportState::Running>(&model().exportState().value);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->progress, 0.5);
    EXPECT_EQ(running->startedAt.toSecsSinceEpoch(), 1'800'000'000) << "the start stays";

    // The fake renderer's movie is written by the test. Its ten characters are the ten bytes the
    // finished state must report.
    writeFile(job().destination, "0123456789");
    job().finish(job().destination);
    settle();
    const auto* done = std::get_if<ExportState::Done>(&model().exportState().value);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->url, library() / "Take.mp4");
    EXPECT_EQ(done->bytes, 10);
    EXPECT_FALSE(model().exportTask());

    // A late report of the finished export changes nothing.
    job().progress(0.99);
    EXPECT_TRUE(model().exportState().isDone());

    // The next export takes the next name; MOV writes ".mov".
    model().edit(std::nullopt, [](EditorProject& p) { p.exportSettings.format = ExportSettings::Format::mov; });
    EXPECT_EQ(model().exportFileName(), "Take.mov");
    // Occupies the MOV name, so the second export has to number its file. The "Take.mp4" of the
    // first export has another extension and plays no part in that.
    writeFile(library() / "Take.mov", "another program's");
    model().startExport();
    EXPECT_EQ(job(1).destination, library() / "Take-2.mov");
}

TEST_F(ExportControl, ANameTakenDuringTheRenderGivesTheNextFreeOne) {
    model().startExport();
    // Another program wrote "Take.mp4" meanwhile; the renderer named the movie "Take-2.mp4".
    writeFile(library() / "Take.mp4", "theirs");
    // The two files differ in length, 6 bytes against 4, so the size reported below also tells
    // which of them was measured.
    writeFile(library() / "Take-2.mp4", "ours");
    job().finish(library() / "Take-2.mp4");
    settle();
    const auto* done = std::get_if<ExportState::Done>(&model().exportState().value);
    ASSERT_TRUE(done);
    // The address comes from the renderer's result, not from the destination chosen at the start,
    // which was "Take.mp4".
    EXPECT_EQ(done->url, library() / "Take-2.mp4");
    EXPECT_EQ(done->bytes, 4);
    EXPECT_EQ(model().exportURL(), library() / "Take-2.mp4");
    EXPECT_EQ(readFile(library() / "Take.mp4"), "theirs");
}

TEST_F(ExportControl, AStopReturnsToTheFormAndLeavesOtherFilesAlone) {
    model().setExport(ExportState::form());
    model().startExport();
    ASSERT_EQ(job().destination, library() / "Take.mp4");
    // Another program puts a file at the chosen name while the export runs.
    writeFile(library() / "Take.mp4", "theirs");
    EditorKey escape;
    escape.code = EditorKey::escape;
    EXPECT_TRUE(model().handleKey(escape));
    // Escape only asks for the stop through the job's token. The fake export goes on until the
    // test finishes it, which makes the time between request and end visible.
    EXPECT_TRUE(job().stop.stop_requested());
    EXPECT_TRUE(model().exportState().isRunning()) << "the state changes only once the render stopped";
    // A cancelled render arrives as a failure value like other render errors, yet it must lead
    // back to the form and not to the failed face.
    job().finish(std::unexpected(RenderFailure(RenderCancelled{})));
    settle();
    EXPECT_TRUE(model().exportState().isForm());
    EXPECT_FALSE(model().exportTask());
    EXPECT_EQ(readFile(library() / "Take.mp4"), "theirs") << "nothing is deleted after a stop";
    // The whole folder is compared, so a partial or numbered file left by the stopped export would
    // show here too.
    EXPECT_EQ(entryNames(library()), std::vector<std::string>{"Take.mp4"});
}

TEST_F(ExportControl, AFailureShowsTheRenderersSentenceAndDeletesNothing) {
    model().startExport();
    writeFile(library() / "Take.mp4", "theirs");
    // The render error carries its own sentence, and the model has to pass it on unchanged as the
    // message of the failed state.
    job().finish(std::unexpected(RenderFailure(RenderError::nothingToExport())));
    settle();
    const auto* failed = std::get_if<ExportState::Failed>(&model().exportState().value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, "Every part of the recording is cut out.");
    EXPECT_FALSE(model().exportTask());
    EXPECT_EQ(readFile(library() / "Take.mp4"), "theirs");
}

TEST_F(ExportControl, ClosingTheWindowStopsTheExport) {
    model().startExport();
    model().teardown();
    // The render has not finished at this point, so closing is tested for the request alone.
    EXPECT_TRUE(job().stop.stop_requested());
}

// Escape with the sheet up, per face; the other keys pass on to the window.
TEST_F(ExportControl, EscapePerFace) {
    EditorKey escape;
    escape.code = EditorKey::escape;
    EditorKey space;
    space.code = EditorKey::space;
    // The faces are set directly without running an export, so no job has to be stopped and Escape
    // can hide the sheet at once. That differs from a running export, where the same key leaves
    // the sheet in place until the render ends.
    for (ExportState face : {ExportState::form(), ExportState::done(library() / "Take.mp4", 1),
                             ExportState::failed(QStringLiteral("No"))}) {
        model().setExport(face);
        // False means the key was not consumed. It is sent before Escape, while the face is still
        // up.
        EXPECT_FALSE(model().handleKey(space));
        EXPECT_TRUE(model().handleKey(escape));
        EXPECT_TRUE(model().exportState().isHidden());
        EXPECT_FALSE(model().shouldClose()) << "the window stays";
    }
}

}  // namespace
