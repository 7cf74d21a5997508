/*
 * Runs the pelmar binary with --selftest as a child process and checks its exit code, its report
 * on standard output and the files it leaves. One helper starts the process and returns what it
 * printed, and a second checks the report's lines in order. Every test goes through both, with its
 * own temporary folder as the child's working directory and a different preview path or display
 * setting.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Keeps -1 and no lines when the child never ran to its end, so the report check fails as well.
struct Run {
    int exitCode = -1;
    QStringList lines;
};

Run selfTest(const QStringList& extra, const QString& folder, bool withDisplay = true) {
    const char* binary = std::getenv("PELMAR_BINARY");
    Run run;
    if (!binary) {
        ADD_FAILURE() << "PELMAR_BINARY is not set";
        return run;
    }
    pelmar::test::TempHome home;  // the capture self-test saves into this library
    QProcess pelmar;
    // A file written under a relative path lands here, where the test without a path looks for
    // strays.
    pelmar.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!withDisplay) {
        // Both go, so that a platform chosen for the test run does not reach the child.
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
    }
    pelmar.setProcessEnvironment(env);
    pelmar.start(QString::fromLocal8Bit(binary), QStringList{"--selftest"} + extra);
    // Also false when the binary could not be started; a child still running after 60 seconds is
    // killed and waited for.
    if (!pelmar.waitForFinished(60000)) {
        pelmar.kill();
        pelmar.waitForFinished(5000);
        ADD_FAILURE() << "pelmar --selftest did not finish";
        return run;
    }
    EXPECT_EQ(pelmar.exitStatus(), QProcess::NormalExit);
    run.exitCode = pelmar.exitCode();
    run.lines = QString::fromUtf8(pelmar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

void expectBackdropOkLast(const Run& run) {
    EXPECT_EQ(run.exitCode, 0);
    // Guards back() against an empty list; a failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_EQ(run.lines.back(), "backdrop ok");
    EXPECT_EQ(run.lines.count("backdrop ok"), 1);
    // The capture self-test first, then the drop receiver's line and the
    // shelf frame's, before the action bar's.
    ASSERT_GE(run.lines.size(), 4);
    EXPECT_EQ(run.lines.front(), "selftest ok");
    EXPECT_EQ(run.lines.at(1), "drops ok");
    EXPECT_EQ(run.lines.at(2), "shelf frame ok: 4 sizes, a drag never shrinks the window");
    // The fourth line cannot also be the last one, so a passing report has at least five lines.
    EXPECT_TRUE(run.lines.at(3).startsWith("action bar ok: ")) << run.lines.at(3).toStdString();
}

TEST(SelfTestMode, WritesThePreviewThatImageToolsRead) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString preview = folder.filePath("preview.png");
    expectBackdropOkLast(selfTest({preview}, folder.path()));
    ASSERT_TRUE(QFileInfo::exists(preview));

    const QString identify = QStandardPaths::findExecutable("identify");
    ASSERT_FALSE(identify.isEmpty()) << "ImageMagick identify is missing";
    QProcess tool;
    tool.start(identify, {"-format", "%m %w %h", preview});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(tool.readAllStandardOutput().trimmed().toStdString(), "PNG 996 560");
}

TEST(SelfTestMode, WithoutAPathWritesNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    expectBackdropOkLast(selfTest({}, folder.path()));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
}

TEST(SelfTestMode, AMissingFolderLeavesNoFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString preview = folder.filePath("missing/preview.png");
    // A preview that cannot be written changes neither the report nor the exit code 0.
    expectBackdropOkLast(selfTest({preview}, folder.path()));
    EXPECT_FALSE(QFileInfo::exists(preview));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("missing")));
}

TEST(SelfTestMode, RunsWithoutADisplay) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString preview = folder.filePath("preview.png");
    expectBackdropOkLast(selfTest({preview}, folder.path(), false));
    EXPECT_TRUE(QFileInfo::exists(preview));
}

}  // namespace
