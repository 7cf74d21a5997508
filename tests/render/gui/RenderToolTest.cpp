/*
 * Runs the render tool as a separate process on recording packages built in temporary homes, and
 * checks its exit code, its standard output and the files it leaves behind. The package must be
 * complete on disk before tool() starts the process, since the two sides share nothing but the
 * arguments and the files. RenderTool tests write the package's JSON themselves around a
 * screen.mov that is no movie; RenderToolMedia tests have test::makePackage build the package from
 * real movies.
 */
#include "recording-model/core/RecordingStore.h"
#include "render/MediaFixtures.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {
namespace {

// code stays -1 unless the process finished. No test expects -1, so a run that never ended fails
// its exit code check.
struct ToolRun {
    int code = -1;
    std::string out;
};

ToolRun tool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(PELMAR_RENDER_TOOL), args);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // and one that hangs for a minute both end in the default ToolRun.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // QProcess keeps the two output channels apart by default, so text on standard error is not
    // part of out.
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

QString str(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The tool's last line of output.
std::string lastLine(const std::string& out) {
    // For "ab\ncd\n", end is 4 (the d) and the newline found before it is at 2, so the result is
    // the 2 characters from 3: "cd". Output that is empty or all newlines gives an empty string.
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A package with a folder and a placeholder screen.mov but no session yet: each test calls write()
// before it runs the tool.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        package = home / "Take.pelmarproj";
        std::filesystem::create_directories(package);
        test::writeFile(package / "screen.mov", "not read by the tool");
    }

    // project.json is left out when no project is given. A failed ASSERT ends write() alone, not
    // the test that called it.
    void write(const RecordingSession& session, const std::optional<EditorProject>& project = {}) {
        ASSERT_TRUE(RecordingStore::write(session, package / "session.json"));
        if (project) {
            ASSERT_TRUE(RecordingStore::write(*project, package / "project.json"));
        }
    }

    test::TempHome home;
    std::filesystem::path package;
};

TEST_F(RenderTool, ListsGeneratedZooms) {
    RecordingSession session;
    session.duration = 60;
    // The samples at 5 and 20, with the first flag set, each give one zoom: from 0.56 before
    // (4.44, 19.44) to 1.5 after (6.5, 21.5), with the sample's own position as its last two
    // numbers. The samples at 2,2 with the flag cleared add none.
    session.cursor = {{5, {0.3, 0.4}, true, false}, {5.1, {2, 2}, false, false}, {20, {0.5, 0.5}, true, false},
                      {20.1, {2, 2}, false, false}};
    write(session);
    const ToolRun run = tool({"zooms", str(package)});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "zoom 4.44 6.5 2 0.3 0.4\nzoom 19.44 21.5 2 0.5 0.5\n");
}

TEST_F(RenderTool, DrawsTheExportFrame) {
    EditorProject project = test::fullProject();
    project.exportSettings.quality = ExportSettings::Quality::p720;
    write(test::fullSession(), project);
    const QImage screen = test::syntheticScreen(), camera = test::syntheticCamera();
    // PNG is lossless, so the tool draws from the same pixels as the frame made in this process
    // for comparison.
    ASSERT_TRUE(screen.save(str(home / "screen.png")));
    ASSERT_TRUE(camera.save(str(home / "camera.png")));
    const std::filesystem::path out = home / "frame.png";

    const ToolRun run = tool({"frame", str(package), "3", str(out), "--screen", str(home / "screen.png"), "--camera",
                          str(home / "camera.png")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "wrote " + out.string() + "\n");
    const QImage frame(str(out));
    // The same shape as this project's 1734 x 1080 stage at full HD: 1734 * 720 / 1080 = 1156.
    EXPECT_EQ(frame.size(), QSize(1156, 720));
    // The expected frame is drawn in this process from the same project at the same time, 3. A
    // high PSNR is asked for rather than equal pixels, so tiny differences pass.
    EXPECT_GE(test::psnr(frame, test::exportFrame(project, ExportSettings::Quality::p720, 3)), 50);
}

TEST_F(RenderTool, FailuresSayWhyOnOneLine) {
    write(RecordingSession{});
    const QString screen = str(home / "screen.png");
    ASSERT_TRUE(test::syntheticScreen({64, 36}).save(screen));
    const struct {
        QStringList args;
        std::string out;
    } cases[] = {
        {{"zooms", str(home.path())}, home.path().filename().string() + " is not a pelmar recording.\n"},
        {{"frame", str(package), "1", str(home / "out.png"), "--screen", str(home / "missing.png")},
         (home / "missing.png").string() + " could not be read: File not found\n"},
        // Without --screen the package's own "screen.mov" is read: here, text.
        {{"frame", str(package), "1", str(home / "out.png")},
         "Reading the recording failed: Invalid data found when processing input\n"},
    };
    // The whole output is compared, so a second line or a progress line before the message would
    // fail the case.
    for (const auto& c : cases) {
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, c.out);
    }
    // The output path is missing. That ends with code 1 as well, but with the usage text, of which
    // just the start is compared.
    const ToolRun usage = tool({"frame", str(package), "1"});
    EXPECT_EQ(usage.code, 1);
    EXPECT_TRUE(usage.out.starts_with("usage: pelmar-render"));
}

TEST(RenderToolMedia, DrawsAFrameFromThePackagesTracks) {
    test::TempHome home;
    EditorProject project;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    project.camera.isVisible = false;
    const auto package = test::makePackage(home.path(), {test::greyMovie(), {}, {}, project});
    const std::filesystem::path out = home / "frame.png";
    // Half a frame past frame 17, so rounding cannot change the frame: the argument is printed as
    // 0.583333, and 0.583333 * 30 = 17.49999 still falls in frame 17.
    const ToolRun run = tool({"frame", str(package), QString::number(17.5 / 30), str(out)});
    ASSERT_EQ(run.code, 0) << run.out;
    const QImage frame(str(out));
    ASSERT_EQ(frame.size(), QSize(720, 720));
    // Frame 17 of the grey movie (grey 68) fills the middle.
    EXPECT_NEAR(qRed(frame.pixel(360, 360)), 68, 1);
}

// Each failure says why, leaves no movie and no temporary file, and keeps
// what was at the destination.
TEST(RenderToolMedia, ExportFailuresLeaveTheDestinationAsItWas) {
    test::TempHome home;
    EditorProject quick;
    quick.exportSettings.quality = ExportSettings::Quality::p720;
    const std::string truncated = test::readFile(test::screenMovie()).substr(0, 150000);
    // The grey movie claiming 20000 x 64 pixels in its sample description.
    std::string oversized = test::readFile(test::greyMovie());
    // Finds the type code of the video's sample entry. The width lies 28 bytes after the start of
    // that code.
    const std::size_t entry = oversized.find("avc1");
    ASSERT_NE(entry, std::string::npos);
    // The width is a big-endian 16-bit number: 0x4E * 256 + 0x20 = 19968 + 32 = 20000.
    oversized[entry + 28] = char(0x4E);
    oversized[entry + 29] = char(0x20);
    const bool root = ::geteuid() == 0;
    const struct {
        std::string name;
        std::filesystem::path screen;  // copied in as "screen.mov"
        std::string contents;          // or written there
        bool unwritable = false;
        QStringList extra;
        int code;
        std::string line;
    } cases[] = {
        {"no video", test::soundOnlyMovie(), {}, false, {}, 1, "The recording has no video track."},
        {"truncated", {}, truncated, false, {}, 1,
         "Reading the recording failed: Invalid data found when processing input"},
        {"playlist", test::playlist(), {}, false, {}, 1,
         "Reading the recording failed: Invalid data found when processing input"},
        {"oversized", {}, oversized, false, {}, 1, "Reading the recording failed: The screen video is too large."},
        {"unwritable", test::screenMovie(), {}, true, {}, 1, "Writing the export failed: Permission denied"},
        {"cancelled", test::screenMovie(), {}, false, {"--cancel-at", "0.3"}, 2, "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = home / c.name;
        // A case with contents names no screen, so the package is first made whole with the grey
        // movie and its screen.mov is overwritten afterwards.
        const auto package = test::makePackage(folder, {c.screen.empty() ? test::greyMovie() : c.screen, {}, {}, quick});
        if (!c.contents.empty()) test::writeFile(package / "screen.mov", c.contents);
        std::filesystem::path movies = folder / "movies";
        std::filesystem::create_directories(movies);
        // An earlier export under the name the tool is told to write, so that replacing or
        // deleting it shows.
        test::writeFile(movies / "Take.mp4", "the last export");
        if (c.unwritable) {
            // The superuser writes anywhere but in the kernel's own folders.
            if (root) movies = "/sys";
            else ASSERT_EQ(::chmod(movies.c_str(), 0555), 0);
        }
        // Listed after the folder was switched or locked, so before and after describe the folder
        // the tool was really given.
        const std::vector<std::string> before = test::entryNames(movies);
        const ToolRun run = tool(QStringList{"export", str(package), str(movies / "Take.mp4")} + c.extra);
        EXPECT_EQ(run.code, c.code) << run.out;
        // Progress lines may come first, so the reason is looked for in the last line.
        EXPECT_EQ(lastLine(run.out), c.line);
        EXPECT_EQ(test::entryNames(movies), before);
        // As the superuser the unwritable case points at /sys, where no earlier export was put to
        // read back.
        if (!root || !c.unwritable) {
            EXPECT_EQ(test::readFile(movies / "Take.mp4"), "the last export");
        }
        if (c.code == 2) {
            // Shows that the export had got as far as the cancel point instead of stopping before
            // any work.
            EXPECT_NE(run.out.find("progress 0.3"), std::string::npos);
        }
        ::chmod((folder / "movies").c_str(), 0755);
    }
}

TEST(RenderToolMedia, ExportPrintsProgressThenTheMovie) {
    test::TempHome home;
    EditorProject project;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    // One second at speed 1, which makes the 30 frames counted below.
    project.segments = {VideoSegment{QUuid(), 0, 1, 1}};
    const auto package = test::makePackage(home.path(), {test::greyMovie(), {}, {}, project});
    const std::filesystem::path out = home / "Take.mp4";
    const ToolRun run = tool({"export", str(package), str(out)});
    EXPECT_EQ(run.code, 0);
    // 30 frames: 1/30 each, the last held at 0.99, then 1.
    EXPECT_TRUE(run.out.starts_with("progress 0.0333333\nprogress 0.0666667\n")) << run.out;
    // 29 / 30 prints as 0.966667. Searching for all four lines as one string also proves that
    // nothing is printed between them.
    EXPECT_NE(run.out.find("progress 0.966667\nprogress 0.99\nprogress 1\nwrote " + out.string() + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
}

}  // namespace
}  // namespace pelmar
