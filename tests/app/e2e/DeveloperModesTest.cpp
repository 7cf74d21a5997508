// "--selftest" and "--export-dmg-background" run as the program, on a
// temporary home.
#include "app/ToolRun.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Runs the program's --selftest and --export-dmg-background modes as child processes and checks
// the exit code, the printed lines and what is left on disk. The child gets the test process's
// environment as it stands at the call, so each test sets up its TempHome and files before
// runMode. Results come back through runTool, with standard output split into lines and standard
// error kept whole for messages and checks.
struct ModeRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

// PELMAR_BINARY must be set. The exit code is -1 after a crash or a timeout, so it matches neither
// the 0 nor the 1 the tests expect.
ModeRun runMode(const QStringList& arguments) {
    const test::ToolRun run = test::runTool(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), arguments);
    return {run.exitCode, run.lines(), run.err};
}

// Every file below `root`, as paths relative to it.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a folder that can't be read ends the walk instead of
    // throwing, and the names found so far are kept. Folders are listed along with files.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(fs::relative(it->path(), root).string());
    // The iterator promises no order, so sorting keeps the result the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SelfTestRun, PrintsItsLinesInOrderAndLeavesTheLibraryAsItWas) {
    test::TempHome home;
    const fs::path library = home / "Pictures/pelmar";
    fs::create_directories(library);
    test::writeFile(library / "holiday.png", "a picture of the user's");
    // Captures the user saves in the seconds around the run under numbered
    // names share the test screenshot's stem; none of them may go.
    const QDateTime now = QDateTime::currentDateTime();
    // One file for each second from 2 before to 90 after the start, 93 in all, so a slow run still
    // meets a name with its own stamp.
    for (int second = -2; second <= 90; ++second) {
        const QString stamp = now.addSecs(second).toString(QStringLiteral("yyyy-MM-dd HHmmss"));
        test::writeFile(library / ("pelmar " + stamp.toStdString() + "-7.png"), "the user's own capture");
    }
    // Taken after all the files are in place and before the run, so that any name added or removed
    // later shows up as a difference.
    const std::vector<std::string> before = test::entryNames(library);

    const ModeRun run = runMode({QStringLiteral("--selftest")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QStringList prefixes{"selftest ok", "drops ok", "action bar ok: ", "notch shelf ok: ", "backdrop ok"};
    // The shelf frames' line sits between the drops' and the action bar's where it is built.
    if (run.lines.size() == 6) prefixes.insert(2, "shelf frame ok");
    // Five or six lines can pass. The check has to be fatal, because the loop below reads
    // run.lines by the index of each prefix.
    ASSERT_EQ(run.lines.size(), prefixes.size()) << run.lines.join('|').toStdString();
    for (qsizetype i = 0; i < prefixes.size(); ++i)
        EXPECT_TRUE(run.lines.at(i).startsWith(prefixes.at(i))) << run.lines.at(i).toStdString();
    EXPECT_FALSE(run.errors.contains("pelmar: selftest: ")) << run.errors.toStdString();

    EXPECT_EQ(test::entryNames(library), before);
    // The check above covers only the library folder; this one looks for leftovers in the whole
    // home.
    for (const std::string& name : treeOf(home.path()))
        EXPECT_EQ(name.find("pelmar-selftest-"), std::string::npos) << name;
    EXPECT_EQ(test::readFile(library / "holiday.png"), "a picture of the user's");
}

// With a file where the folder belongs, the library can't be created. The run still has to exit
// with 0, report the trouble on standard error and leave the file's content alone.
TEST(SelfTestRun, ALibraryThatIsAPlainFileStillEndsInSelftestOk) {
    test::TempHome home;
    fs::create_directories(home / "Pictures");
    test::writeFile(home / "Pictures/pelmar", "not a folder");
    const ModeRun run = runMode({QStringLiteral("--selftest")});
    EXPECT_EQ(run.exitCode, 0);
    // Fatal, since front() and back() need at least one line.
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_EQ(run.lines.front(), "selftest ok");
    EXPECT_EQ(run.lines.back(), "backdrop ok");
    EXPECT_TRUE(run.errors.contains("pelmar: selftest: ")) << run.errors.toStdString();
    EXPECT_EQ(test::readFile(home / "Pictures/pelmar"), "not a folder");
}

TEST(ExportDmgBackground, WritesBothScalesAndPrintsNothing) {
    test::TempHome home;
    const fs::path base = home / "background";
    // The base path has no extension: the program adds ".png" for the first file and "@2x.png" for
    // the one of double size.
    const ModeRun run = runMode({QStringLiteral("--export-dmg-background"), QString::fromStdString(base.string())});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join('|').toStdString();
    const QImage one(QString::fromStdString(base.string() + ".png"));
    const QImage two(QString::fromStdString(base.string() + "@2x.png"));
    // A missing or unreadable file loads as a null image of size 0 x 0, so the size check also
    // proves that the file was written.
    EXPECT_EQ(one.size(), QSize(640, 420));
    EXPECT_EQ(two.size(), QSize(1280, 840));
}

// The parent folder must not be created on the way: the run fails and "missing" is still absent.
TEST(ExportDmgBackground, AMissingFolderWritesNothingAndFails) {
    test::TempHome home;
    const ModeRun run =
        runMode({QStringLiteral("--export-dmg-background"), QString::fromStdString((home / "missing/bg").string())});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.isEmpty());
    EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST(ExportDmgBackground, AnUnwritableSecondFileLeavesTheFirst) {
    test::TempHome home;
    // A folder under the second file's name: it cannot be replaced by a file.
    fs::create_directories(home / "bg@2x.png");
    const ModeRun run =
        runMode({QStringLiteral("--export-dmg-background"), QString::fromStdString((home / "bg").string())});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.isEmpty());
    // The plain file is complete although the run failed, so a failure at the second file does not
    // take back the first.
    EXPECT_EQ(QImage(QString::fromStdString((home / "bg.png").string())).size(), QSize(640, 420));
    EXPECT_TRUE(fs::is_directory(home / "bg@2x.png"));
}

}  // namespace
}  // namespace pelmar
