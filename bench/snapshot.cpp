// `pelmar --snapshot FOLDER` on the wall clock, with no display, against the
// time its pictures are given to settle: 3 s of animation each, which the
// mode steps instead of waiting for. Goal: at most 0.1x that settling time.
#include "BenchSupport.h"
#include "Session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr double kSettleSeconds = 3.0;  // a picture's animation time

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    pelmar::bench::Session session("snapshot");
    if (!session.ok()) {
        std::fprintf(stderr, "bench_snapshot: no private home\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    std::vector<double> seconds;
    int pictures = 0;
    for (int i = 0; i < rounds; ++i) {
        QTemporaryDir out;
        QProcess pelmar;
        pelmar.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        pelmar.start(QString::fromStdString(pelmar::bench::pelmarBinary()), {"--snapshot", out.path()});
        if (!pelmar.waitForFinished(300000) || pelmar.exitStatus() != QProcess::NormalExit || pelmar.exitCode() != 0) {
            std::fprintf(stderr, "bench_snapshot: pelmar --snapshot failed\n");
            return 1;
        }
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
        pictures = int(QString::fromUtf8(pelmar.readAllStandardOutput()).count(QStringLiteral("wrote ")));
    }
    const double wall = pelmar::bench::median(seconds);
    const double settle = pictures * kSettleSeconds;
    std::printf("pelmar --snapshot, no display, median of %d\n", rounds);
    std::printf("  %d pictures     %6.2f s on the wall clock\n", pictures, wall);
    std::printf("  settling time   %6.2f s (%d x %.0f s)\n", settle, pictures, kSettleSeconds);
    std::printf("  ratio           %6.3f  (goal <= 0.1)\n", wall / settle);
    return 0;
}
