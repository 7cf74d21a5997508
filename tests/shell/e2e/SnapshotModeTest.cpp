// `pelmar --snapshot FOLDER` from outside, with no display: the pictures of
// onboarding, the settings panes, the compression card, a toast and the
// newest capture's card; the same pictures on every run.
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// The outcome of one run. exitCode stays -1 when the program could not be started, crashed or ran
// out of time, so a test that expects 0 or 1 fails on each of these.
struct SnapshotRun {
    int exitCode = -1;
    QStringList lines;
};

// Runs the binary to its end and collects its standard output as lines. Problems are recorded with
// ADD_FAILURE because gtest's fatal assertions work only in functions returning void; the caller
// still gets a run with exit code -1.
SnapshotRun snapshotRun(const fs::path& folder) {
    SnapshotRun run;
    const char* binary = std::getenv("PELMAR_BINARY");
    if (!binary) {
        ADD_FAILURE() << "PELMAR_BINARY is not set";
        return run;
    }
    QProcess pelmar;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // the test's home
    // systemEnvironment() hands out a copy, so the removals reach the child only and this process
    // keeps its own display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    pelmar.setProcessEnvironment(env);
    pelmar.start(QString::fromLocal8Bit(binary), {"--snapshot", QString::fromStdString(folder.string())});
    if (!pelmar.waitForFinished(120000)) {
        pelmar.kill();
        // Reaps the killed child before the QProcess is destroyed, which would otherwise warn
        // about a process still running.
        pelmar.waitForFinished(5000);
        ADD_FAILURE() << "pelmar --snapshot did not finish";
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    run.exitCode = pelmar.exitStatus() == QProcess::NormalExit ? pelmar.exitCode() : -1;
    // Skipping empty parts drops the piece after the last newline: "wrote a\nwrote b\n" gives two
    // lines, not three.
    run.lines = QString::fromUtf8(pelmar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// In the order in which the program writes them. The printed lines are compared as a list, so a
// new picture has to be entered at its place in the sequence.
const QStringList kSnapshotNames{
    "onboarding-0-welcome", "onboarding-1-tour",    "onboarding-2-permissions", "onboarding-3-shortcuts",
    "onboarding-4-done",    "settings-general",     "settings-shortcuts",       "settings-compression",
    "settings-library",     "settings-about",       "compression-hud",          "toast"};

// Hashes the bytes of the file, not its pixels, so a change in the PNG encoding or its metadata
// also counts as a difference.
QByteArray digest(const fs::path& file) {
    return QCryptographicHash::hash(QByteArray::fromStdString(readFile(file)), QCryptographicHash::Sha256);
}

TEST(SnapshotMode, WritesEveryPictureTheSameOnEachRunWithoutADisplay) {
    TempHome home;
    const fs::path first = home / "first";
    const fs::path second = home / "second";
    // Both folders must exist beforehand, since a run into a missing one fails.
    fs::create_directories(first);
    fs::create_directories(second);

    const SnapshotRun run = snapshotRun(first);
    ASSERT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    QStringList expected;
    for (const QString& name : kSnapshotNames)
        expected << "wrote " + QString::fromStdString((first / (name.toStdString() + ".png")).string());
    EXPECT_EQ(run.lines, expected) << "an empty library: no capture card";

    for (const QString& name : kSnapshotNames) {
        const QImage image(QString::fromStdString((first / (name.toStdString() + ".png")).string()));
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        if (name.startsWith("onboarding-"))
            EXPECT_EQ(image.size(), QSize(800, 560)) << name.toStdString();
        else if (name.startsWith("settings-"))
            EXPECT_EQ(image.size(), QSize(800, 580)) << name.toStdString();
    }
    EXPECT_EQ(QImage(QString::fromStdString((first / "compression-hud.png").string())).size(), QSize(250, 160));
    EXPECT_EQ(QImage(QString::fromStdString((first / "toast.png").string())).height(), 32);

    ASSERT_EQ(snapshotRun(second).exitCode, 0);
    for (const QString& name : kSnapshotNames) {
        const std::string file = name.toStdString() + ".png";
        EXPECT_EQ(digest(first / file), digest(second / file)) << file << " differs between runs";
    }
}

TEST(SnapshotMode, AFolderThatIsMissingEndsAtTheFirstPicture) {
    TempHome home;
    const fs::path missing = home / "no-such-folder";
    const SnapshotRun run = snapshotRun(missing);
    EXPECT_EQ(run.exitCode, 1);
    // One line in all: the run stops at the first name instead of failing once for each picture.
    EXPECT_EQ(run.lines, QStringList{"cannot write " + QString::fromStdString((missing / "onboarding-0-welcome.png").string())});
    EXPECT_FALSE(fs::exists(missing));
}

TEST(SnapshotMode, ALibraryScreenshotAddsTheCaptureCard) {
    TempHome home;
    fs::create_directories(home / "Pictures/pelmar");
    QImage shot(640, 400, QImage::Format_RGB32);
    shot.fill(QColor(40, 120, 200));
    ASSERT_TRUE(shot.save(QString::fromStdString((home / "Pictures/pelmar/pelmar 2024-05-01 101010.png").string())));
    const fs::path out = home / "out";
    fs::create_directories(out);
    const SnapshotRun run = snapshotRun(out);
    ASSERT_EQ(run.exitCode, 0);
    // The capture card comes on top of the twelve fixed pictures, as the thirteenth and last line.
    ASSERT_EQ(run.lines.size(), kSnapshotNames.size() + 1);
    EXPECT_EQ(run.lines.back(), "wrote " + QString::fromStdString((out / "capture-card.png").string()));
    EXPECT_EQ(QImage(QString::fromStdString((out / "capture-card.png").string())).size(), QSize(340, 340));
}

}  // namespace
}  // namespace pelmar::test
