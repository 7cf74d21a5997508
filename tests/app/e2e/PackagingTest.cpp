// The install of the build tree into a staging folder, as a distribution
// would make it, and the DEB of scripts/package: what lands where, that the
// desktop tools accept the entry and the metainfo, and that the installed
// program finds its modules in its own prefix.
#include "InstallDirs.h"
#include "app/ToolRun.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The built tree that the program under test comes from.
fs::path buildTree() { return fs::path(std::getenv("PELMAR_BINARY")).parent_path(); }

TEST(Packaging, TheInstalledTreeIsCompleteAndItsProgramFindsItsModules) {
    test::TempHome home;
    const fs::path stage = home / "stage";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", text(stage));
    const ToolRun install =
        runTool("cmake", {"--install", text(buildTree()), "--prefix", "/usr"}, env);
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();

    const fs::path usr = stage / "usr";
    const fs::path program = usr / "bin/pelmar";
    const fs::path modules = usr / kInstallLibDir / "pelmar";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(modules / "pelmar-app"));  // what the front runs
    EXPECT_TRUE(fs::is_regular_file(modules / "pelmar-media.so"));
    EXPECT_TRUE(fs::is_regular_file(modules / "pelmar-ocr.so"));

    const fs::path desktop = usr / "share/applications/org.pelmar.Pelmar.desktop";
    const ToolRun entry = runTool("desktop-file-validate", {text(desktop)});
    EXPECT_EQ(entry.exitCode, 0) << entry.out.toStdString() << entry.err.toStdString();
    EXPECT_TRUE(QString::fromStdString(test::readFile(desktop)).contains("\nExec=pelmar\n"));
    const ToolRun meta = runTool(
        "appstreamcli", {"validate", "--no-net", text(usr / "share/metainfo/org.pelmar.Pelmar.metainfo.xml")});
    EXPECT_EQ(meta.exitCode, 0) << meta.out.toStdString() << meta.err.toStdString();

    const fs::path hicolor = usr / "share/icons/hicolor";
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const fs::path icon = hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps/org.pelmar.Pelmar.png";
        EXPECT_EQ(QImage(text(icon)).size(), QSize(size, size)) << icon;
    }
    EXPECT_TRUE(QString::fromStdString(test::readFile(hicolor / "scalable/apps/org.pelmar.Pelmar.svg")).contains("<svg"));

    // The installed program (the front running the application from its
    // prefix) runs its self-test and, with its media module found under its
    // own prefix, the media test on a short movie.
    const ToolRun selfTest = runTool(text(program), {"--selftest"});
    EXPECT_EQ(selfTest.exitCode, 0) << selfTest.err.toStdString();
    EXPECT_TRUE(selfTest.out.startsWith("selftest ok\n")) << selfTest.out.toStdString();
    EXPECT_TRUE(selfTest.out.endsWith("backdrop ok\n")) << selfTest.out.toStdString();

    // Lossless, so that every compression level has something to gain.
    const fs::path movie = home / "movie.mp4";
    const ToolRun ffmpeg = runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=15",
                                              "-pix_fmt", "yuv420p", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast",
                                              text(movie)});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.toStdString();
    const ToolRun media = runTool(text(program), {"--media-test", text(movie)});
    EXPECT_EQ(media.exitCode, 0) << media.out.toStdString() << media.err.toStdString();
    for (const std::string& name : test::entryNames(modules))
        if (name.ends_with(".so")) fs::remove(modules / name);
    const ToolRun without = runTool(text(program), {"--media-test", text(movie)});
    EXPECT_EQ(without.exitCode, 1) << without.out.toStdString();
}

TEST(Packaging, TheDebDependsOnTheLibrariesOfTheModules) {
    test::TempHome home;
    const fs::path out = home / "deb";
    const fs::path script = fs::path(std::getenv("PELMAR_SOURCE_DIR")) / "scripts/package";
    const ToolRun package = runTool(text(script), {"--tree", text(buildTree()), "--output", text(out)});
    ASSERT_EQ(package.exitCode, 0) << package.out.toStdString() << package.err.toStdString();
    std::vector<std::string> debs;
    for (const std::string& name : test::entryNames(out))
        if (name.ends_with(".deb")) debs.push_back(name);
    ASSERT_EQ(debs.size(), 1u);
    const ToolRun depends = runTool("dpkg-deb", {"-f", text(out / debs.front()), "Depends"});
    ASSERT_EQ(depends.exitCode, 0) << depends.err.toStdString();
    // The program links neither: they come from the media and text-recognition modules.
    EXPECT_TRUE(depends.out.contains("libavcodec")) << depends.out.toStdString();
    EXPECT_TRUE(depends.out.contains("libtesseract")) << depends.out.toStdString();
    const ToolRun contents = runTool("dpkg-deb", {"-c", text(out / debs.front())});
    EXPECT_TRUE(contents.out.contains("./usr/bin/pelmar\n")) << contents.out.toStdString();
    EXPECT_TRUE(contents.out.contains("/pelmar/pelmar-media.so\n"));
    EXPECT_TRUE(contents.out.contains("/pelmar/pelmar-app\n"));
}

}  // namespace
}  // namespace pelmar
