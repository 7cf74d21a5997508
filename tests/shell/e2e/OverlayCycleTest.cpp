#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QString>
#include <cstdlib>

namespace {

TEST(OverlayCycle, PrintsItsLineAndExitsCleanly) {
    const char* binary = std::getenv("PELMAR_BINARY");
    ASSERT_NE(binary, nullptr) << "PELMAR_BINARY is not set";
    QProcess pelmar;
    pelmar.start(QString::fromLocal8Bit(binary), {"--overlay-cycle"});
    ASSERT_TRUE(pelmar.waitForFinished(60000));
    EXPECT_EQ(pelmar.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pelmar.exitCode(), 0);
    // One overlay window per screen of the test X server, which has one.
    EXPECT_EQ(pelmar.readAllStandardOutput().toStdString(),
              "overlay cycle ok: 1 windows drawn and torn down, exception guard holds\n");
}

// Without an X display, runs that need a screen say so in one line instead
// of aborting: the overlay cycle skips, the tray application fails; the
// self-test, which needs none, runs offscreen.
TEST(NoDisplay, RunsThatNeedAScreenSaySo) {
    const char* binary = std::getenv("PELMAR_BINARY");
    ASSERT_NE(binary, nullptr) << "PELMAR_BINARY is not set";
    struct Case {
        QStringList args;
        const char* out;
        const char* err;
        int status;
    };
    const Case cases[] = {
        {{"--overlay-cycle"}, "overlay cycle skipped: no X display could be opened (DISPLAY is not set)\n", "", 0},
        {{}, "", "pelmar: no X display could be opened (DISPLAY is not set); pelmar needs an X11 session\n", 1},
        {{"--selftest"}, nullptr, nullptr, 0},  // needs no screen: runs offscreen
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.insert("XDG_RUNTIME_DIR", QDir::tempPath());  // keeps Qt quiet on standard error
        // No session bus: no running instance to hand over to.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmar-test-bus");
        QProcess pelmar;
        pelmar.setProcessEnvironment(env);
        pelmar.start(QString::fromLocal8Bit(binary), c.args);
        ASSERT_TRUE(pelmar.waitForFinished(60000));
        EXPECT_EQ(pelmar.exitStatus(), QProcess::NormalExit) << c.args.join(' ').toStdString();
        EXPECT_EQ(pelmar.exitCode(), c.status);
        if (c.out) EXPECT_EQ(pelmar.readAllStandardOutput().toStdString(), c.out);
        if (c.err) EXPECT_EQ(pelmar.readAllStandardError().toStdString(), c.err);
    }
}

}  // namespace
