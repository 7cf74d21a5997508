// "session.json" of a one-hour take (216,000 pointer samples at 60 a second):
// our read (the package loader: the file read whole and decoded into the
// record) and our write (the one writer: encoded, written to a temporary,
// flushed and renamed into place), next to `jq -S .` reading, sorting and
// printing the same file. Goal: read and write together at most 0.5x jq's
// time. Both sides run on one core.
//
//   bench_recording_json [our runs] [jq runs]

#include "BenchSupport.h"
#include "recording-model/core/RecordingSession.h"
#include "recording-model/core/RecordingStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace pelmar;
using namespace pelmar::bench;

namespace {

namespace fs = std::filesystem;

// A pointer wandering over the screen for an hour, with clicks and key presses.
RecordingSession hourLongTake() {
    RecordingSession session;
    session.folderName = QStringLiteral("Recording 2025-03-01 140509");
    session.micFileName = QStringLiteral("mic.m4a");
    session.duration = 3600;
    session.screenSize = {2560, 1440};
    session.created = Clock::TimePoint(std::chrono::seconds(1740837909));
    QRandomGenerator random(42);
    double x = 0.5, y = 0.5;
    session.cursor.reserve(216000);
    for (int i = 0; i < 216000; ++i) {
        x = std::clamp(x + (random.generateDouble() - 0.5) * 0.01, -0.05, 1.05);
        y = std::clamp(y + (random.generateDouble() - 0.5) * 0.01, -0.05, 1.05);
        session.cursor.append({.time = i / 60.0 + random.generateDouble() / 1000,
                               .position = {x, y},
                               .isClick = random.bounded(200) == 0,
                               .isKeyPress = random.bounded(50) == 0});
    }
    return session;
}

double seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int ourRuns = argc > 1 ? std::atoi(argv[1]) : 7;
    const int jqRuns = argc > 2 ? std::atoi(argv[2]) : 5;
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty()) {
        std::puts("jq is not installed");
        return 1;
    }
    QTemporaryDir dir;
    const fs::path package = fs::path(dir.path().toStdString()) / "Take.pelmarproj";
    fs::create_directories(package);
    for (const char* track : {"screen.mov", "mic.m4a"})
        QFile(QString::fromStdString((package / track).string())).open(QIODevice::WriteOnly);
    const fs::path input = package / "session.json";
    if (!RecordingStore::write(hourLongTake(), input)) return 1;
    const double megabytes = double(fs::file_size(input)) / (1 << 20);
    const int cpu = pinToOneCore();

    std::vector<double> reads, writes;
    for (int i = 0; i <= ourRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::expected<RecordingSession, RecordingError> session = RecordingSession::load(package);
        const double read = seconds(timer);
        if (!session || session->cursor.size() != 216000) {
            std::puts("the session did not load");
            return 1;
        }
        timer.restart();
        if (!RecordingStore::write(*session, package / "copy.json")) return 1;
        const double write = seconds(timer);
        if (i > 0) {  // the first run warms the caches
            reads.push_back(read);
            writes.push_back(write);
        }
    }

    std::vector<double> theirs;
    for (int i = 0; i <= jqRuns; ++i) {
        QProcess process;
        process.setStandardOutputFile(QString::fromStdString((package / "jq.json").string()));
        QElapsedTimer timer;
        timer.start();
        process.start(jq, {QStringLiteral("-S"), QStringLiteral("."), QString::fromStdString(input.string())});
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            std::puts("jq failed");
            return 1;
        }
        if (i > 0) theirs.push_back(seconds(timer));
    }

    const double read = median(reads), write = median(writes), jqTime = median(theirs);
    std::printf("session.json: 216000 samples, %.1f MiB, both sides on core %d\n", megabytes, cpu);
    std::printf("  ours: read %.3f s + write %.3f s = %.3f s (median of %d)\n", read, write, read + write, ourRuns);
    std::printf("  jq -S .: %.3f s (median of %d)\n", jqTime, jqRuns);
    std::printf("  ratio %.2fx jq (goal at most 0.50x): %s\n", (read + write) / jqTime,
                (read + write) / jqTime <= 0.5 ? "met" : "MISSED");
    return 0;
}
