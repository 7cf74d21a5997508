#include <gtest/gtest.h>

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

}  // namespace
