#include "recording-model/core/RecordingStore.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace pelmar {
namespace {

struct ToolRun {
    int code = -1;
    std::string out;
};

ToolRun tool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(PELMAR_RENDER_TOOL), args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

QString str(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        package = home / "Take.pelmarproj";
        std::filesystem::create_directories(package);
        test::writeFile(package / "screen.mov", "not read by the tool");
    }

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
    ASSERT_TRUE(screen.save(str(home / "screen.png")));
    ASSERT_TRUE(camera.save(str(home / "camera.png")));
    const std::filesystem::path out = home / "frame.png";

    const ToolRun run = tool({"frame", str(package), "3", str(out), "--screen", str(home / "screen.png"), "--camera",
                          str(home / "camera.png")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "wrote " + out.string() + "\n");
    const QImage frame(str(out));
    EXPECT_EQ(frame.size(), QSize(1156, 720));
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
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, c.out);
    }
    const ToolRun usage = tool({"frame", str(package), "1", str(home / "out.png")});
    EXPECT_EQ(usage.code, 1);
    EXPECT_TRUE(usage.out.starts_with("usage: pelmar-render"));
}

}  // namespace
}  // namespace pelmar
