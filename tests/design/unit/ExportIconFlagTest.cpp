/*
 * Starts the built program as a child process with --export-icon and judges it from outside: by
 * exit status, printed bytes and the image left on disk. PELMAR_BINARY names the program, and the
 * test skips when that is unset or names nothing that exists. One run writes into a temporary home
 * and must succeed; the other aims at a folder the test never creates and must end with 1, just as
 * silently.
 */
#include "support/TestSupport.h"

#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exitCode;
    QByteArray output;
};

// Runs the program with no display at all: the flag must not need one.
ProgramRun runPelmar(const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    process.setProcessEnvironment(env);
    process.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), args);
    // False covers a failed start as well as a run longer than 60 seconds.
    if (!process.waitForFinished(60000))
        return {-1, {}};
    // A crash becomes -1 too, so it cannot pass for the 1 expected of a failed export.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput() + process.readAllStandardError()};
}

TEST(ExportIconFlag, WritesTheIconAndReportsOnlyByExitStatus) {
    const char* binary = std::getenv("PELMAR_BINARY");
    if (!binary || !std::filesystem::exists(binary))
        GTEST_SKIP() << "PELMAR_BINARY is not built";
    pelmar::test::TempHome home;
    const auto path = home / "pelmar-icon.png";

    const ProgramRun ok = runPelmar({"--export-icon", QString::fromStdString(path.string())});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.output, "");
    QImageReader reader(QString::fromStdString(path.string()));
    EXPECT_EQ(reader.size(), QSize(1024, 1024));

    const ProgramRun missing = runPelmar({"--export-icon", QString::fromStdString((home / "no" / "icon.png").string())});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "");
}

}  // namespace
