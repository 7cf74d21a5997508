// "--selftest" drives a shelf view through its states and reports the
// closed outline, offscreen and on the test's X server.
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
        const qsizetype bar = lines.indexOf(QRegularExpression(QStringLiteral("^action bar ok: .*")));
        ASSERT_GE(bar, 0) << lines.join('|').toStdString();
        ASSERT_GT(lines.size(), bar + 1);
        EXPECT_EQ(lines.at(bar + 1), "notch shelf ok: 17 path segments, resting 185x33");
    }
}

}  // namespace
}  // namespace pelmar
