// "--selftest" drives a shelf view through its states and reports the
// closed outline, offscreen and on the test's X server; "--drag-cycle" drives
// a shelf of its own through drags on the test's X server, and skips without
// a notch or a display.
#include "platform/core/Defaults.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(ShelfSelfTest, PrintsTheNotchShelfLineAfterTheActionBarOne) {
    test::TempHome home;  // the strip reads this library
    for (const bool display : {true, false}) {
        SCOPED_TRACE(display ? "on the X server" : "offscreen");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's copy of the environment loses these, so the test process keeps its own
        // display for the tests that follow.
        if (!display) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        QProcess pelmar;
        pelmar.setProcessEnvironment(env);
        pelmar.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), {QStringLiteral("--selftest")});
        ASSERT_TRUE(pelmar.waitForFinished(60000));
        EXPECT_EQ(pelmar.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(pelmar.exitCode(), 0) << pelmar.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(pelmar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The pattern leaves the rest of the action bar line free; with no match `indexOf` gives
        // -1, which the next check catches.
        const qsizetype bar = lines.indexOf(QRegularExpression(QStringLiteral("^action bar ok: .*")));
        ASSERT_GE(bar, 2) << lines.join('|').toStdString();
        ASSERT_GT(lines.size(), bar + 1);
        EXPECT_EQ(lines.at(bar + 1), "notch shelf ok: 17 path segments, resting 185x33");
        EXPECT_EQ(lines.at(bar - 1), "shelf frame ok: 4 sizes, a drag never shrinks the window");
        EXPECT_EQ(lines.at(bar - 2), "drops ok");
    }
}

// A `code` of -1 stands for a run that gave no exit code, so comparing with 0 fails for it too.
struct DragCycleRun {
    int code = -1;
    QString out;
};

DragCycleRun dragCycle(const QProcessEnvironment& env) {
    QProcess pelmar;
    pelmar.setProcessEnvironment(env);
    pelmar.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), {QStringLiteral("--drag-cycle")});
    // False when the program never started or is still running after 60 s; the QProcess destructor
    // then kills what is left.
    if (!pelmar.waitForFinished(60000)) return {};
    // After a crash `exitCode()` means nothing, so -1 takes its place.
    return {pelmar.exitStatus() == QProcess::NormalExit ? pelmar.exitCode() : -1,
            QString::fromUtf8(pelmar.readAllStandardOutput())};
}

TEST(ShelfDragCycle, OpensForTheDropAndComesBackToTheTab) {
    test::TempHome home;
    const auto run = dragCycle(QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(run.code, 0);
    // The whole output is compared, final newline included: one more line on stdout fails the
    // test.
    EXPECT_EQ(run.out, "drag cycle ok: 560x236 for the drop, 185x24 at rest\n");
}

TEST(ShelfDragCycle, SkipsWithoutANotchAndWithoutADisplay) {
    test::TempHome home;
    // Written before the launch, since the child is a process of its own and can learn the setting
    // only from the file.
    EXPECT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("virtualNotch"), false));
    auto run = dragCycle(QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "drag cycle skipped: no notch on this screen\n");

    // `virtualNotch` is still false here, yet the display message is expected: a missing display
    // has to be reported ahead of a missing notch.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    run = dragCycle(env);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "drag cycle skipped: no X display could be opened (DISPLAY is not set)\n");
}

}  // namespace
}  // namespace pelmar
