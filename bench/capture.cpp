// Capture and save in one process, Capture::fullScreen plus Capture::save,
// against the scrot command writing the same screen to a PNG, taking turns,
// on two 1920x1080 screens: a grainy one and a realistic desktop (flat
// colours and text). Goals: at most 0.6x scrot's time on both; a file at most
// 1.10x scrot's on the grainy screen and at most 1.0x on the desktop. CPU
// time is printed beside wall time (ours runs on several threads, scrot on one).
// Then a save whose second has 98 names taken against one with none: <= 1.2x.
// The whole road from the shortcut is bench_shortcut's.
#include "BenchSupport.h"
#include "CpuTime.h"
#include "Pictures.h"
#include "platform/Screens.h"
#include "platform/core/Clock.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/CaptureScreen.h"
#include "shell/core/PngEncoder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace pelmar;
using pelmar::bench::median;

namespace {

struct Figures {
    double timeRatio = 0, sizeRatio = 0;
};

// Takes turns with scrot on what the screen shows now; prints the figures and
// where our time goes. Nothing when a side fails.
std::optional<Figures> compare(const ScreenInfo& screen, const QString& scrotFolder, int runs, QImage& shot) {
    std::vector<double> ours, theirs;
    double ourCpu = 0, theirCpu = 0;  // seconds, all runs
    qint64 ourSize = 0, theirSize = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first so that neither always meets a warm cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (i % 2 == 0)) {
                QElapsedTimer t;
                t.start();
                const double cpu0 = cputime::ofSelf();
                const auto image = Capture::fullScreen(screen);
                if (!image) {
                    std::fprintf(stderr, "capture failed: %s\n", qPrintable(image.error().message()));
                    return std::nullopt;
                }
                const auto saved = Capture::save(*image);
                ours.push_back(t.nsecsElapsed() / 1e6);
                ourCpu += cputime::ofSelf() - cpu0;
                if (!saved) {
                    std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error().message()));
                    return std::nullopt;
                }
                ourSize = static_cast<qint64>(fs::file_size(*saved));
                fs::remove(*saved);
                shot = *image;
            } else {
                const QString file = scrotFolder + QStringLiteral("/shot-%1.png").arg(i);
                QElapsedTimer t;
                t.start();
                const double cpu0 = cputime::ofChildren();
                const int status = QProcess::execute(QStringLiteral("scrot"), {file});
                theirs.push_back(t.nsecsElapsed() / 1e6);
                theirCpu += cputime::ofChildren() - cpu0;
                if (status != 0) {
                    std::fprintf(stderr, "scrot failed (%d)\n", status);
                    return std::nullopt;
                }
                theirSize = static_cast<qint64>(fs::file_size(file.toStdString()));
                fs::remove(file.toStdString());
            }
        }
    }
    const double ourMedian = median(ours), theirMedian = median(theirs);
    const Figures figures{ourMedian / theirMedian, double(ourSize) / double(theirSize)};
    // CPU beside wall time: ours runs on several threads, scrot on one.
    std::printf("  pelmar: median %.1f ms, %.1f ms CPU per capture, %lld bytes\n", ourMedian, 1e3 * ourCpu / runs,
                static_cast<long long>(ourSize));
    std::printf("  scrot:  median %.1f ms, %.1f ms CPU per capture, %lld bytes\n", theirMedian, 1e3 * theirCpu / runs,
                static_cast<long long>(theirSize));
    std::printf("  time ratio %.2f, CPU ratio %.2f, size ratio %.3f\n", figures.timeRatio, ourCpu / theirCpu,
                figures.sizeRatio);

    // Where the time goes: the grab alone, and the encoder at each level.
    std::printf("  grab alone: median %.1f ms\n",
                bench::timed(runs, [&] { return Capture::fullScreen(screen).has_value(); }));
    std::vector<double> saves;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const auto saved = Capture::save(shot);
        saves.push_back(t.nsecsElapsed() / 1e6);
        if (saved) fs::remove(*saved);
    }
    std::printf("  save alone (encode, write, sync): median %.1f ms\n", median(saves));
    // By content (what saves use), then each fixed level.
    for (int level = kPngLevelByContent; level <= 6; ++level) {
        if (level == 0) continue;
        qint64 size = 0;
        const double cpu0 = cputime::ofSelf();
        const double ms = bench::timed(runs, [&] {
            size = encodePng(shot, level).value_or(QByteArray()).size();
            return size > 0;
        });
        const QByteArray name = level == kPngLevelByContent ? QByteArray("by content") : "level " + QByteArray::number(level);
        const double cpuMs = 1e3 * (cputime::ofSelf() - cpu0) / runs;
        std::printf("  encode %-10s: median %5.1f ms, %5.1f ms CPU, %8lld bytes (%.3f of scrot)%s\n", name.constData(),
                    ms, cpuMs, static_cast<long long>(size), double(size) / double(theirSize),
                    level == kPngLevelByContent ? "  <- used" : "");
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    bench::useHome(home.path());

    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (QStandardPaths::findExecutable("scrot").isEmpty()) {
        std::fprintf(stderr, "scrot is not installed\n");
        return 1;
    }
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty()) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    const ScreenInfo screen = screens.front();
    const QString scrotFolder = home.path() + "/scrot";
    fs::create_directories(scrotFolder.toStdString());

    struct Picture {
        const char* name;
        QImage image;
        double sizeGoal;
    };
    const Picture pictures[] = {{"grainy screen (photo with grain, windows, text)", bench::grainyScreen(), 1.10},
                                {"desktop screen (flat colours and text)", bench::desktopScreen(), 1.0}};
    bench::Backdrop backdrop;
    QImage shot;
    for (const Picture& picture : pictures) {
        if (!backdrop.present(picture.image)) {
            std::fprintf(stderr, "the test picture was never shown\n");
            return 1;
        }
        std::printf("capture+save %dx%d, %s, %d runs each\n", bench::kScreenWidth, bench::kScreenHeight,
                    picture.name, runs);
        const std::optional<Figures> figures = compare(screen, scrotFolder, runs, shot);
        if (!figures) return 1;
        const bool met = figures->timeRatio <= 0.6 && figures->sizeRatio <= picture.sizeGoal;
        std::printf("  goal time <= 0.60, size <= %.2f: %s\n", picture.sizeGoal, met ? "met" : "NOT met");
    }

    // A save whose second already holds 98 screenshots against one whose
    // second is free, taking turns: the picture is written and flushed once
    // either way, so the taken names should cost next to nothing.
    FakeClock fixed(std::chrono::system_clock::now());
    Clock::install(&fixed);
    const fs::path library = Capture::libraryFolder();
    const std::string base = "pelmar " + Capture::stamp(fixed.now()).toStdString();
    std::vector<double> freeSaves, crowdedSaves;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool crowded = (turn == 0) == (i % 2 == 0);
            std::vector<fs::path> taken;
            for (int n = 1; crowded && n <= 98; ++n) {
                std::string name = base;
                if (n > 1) name.append("-").append(std::to_string(n));
                taken.push_back(library / (name + ".png"));
                std::FILE* f = std::fopen(taken.back().c_str(), "wx");
                if (f) std::fclose(f);
            }
            // The names were taken by earlier saves, long on disk: flush them
            // first, or the save's own flush would pay for creating them.
            if (const int dir = ::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
                ::syncfs(dir);
                ::close(dir);
            }
            QElapsedTimer t;
            t.start();
            const auto saved = Capture::save(shot);
            (crowded ? crowdedSaves : freeSaves).push_back(t.nsecsElapsed() / 1e6);
            if (!saved) {
                std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error().message()));
                return 1;
            }
            fs::remove(*saved);
            for (const fs::path& file : taken) fs::remove(file);
        }
    }
    Clock::install(nullptr);
    const double crowdedRatio = median(crowdedSaves) / median(freeSaves);
    std::printf("save with 98 same-second names taken: median %.1f ms against %.1f ms with none\n",
                median(crowdedSaves), median(freeSaves));
    std::printf("  ratio %.2f (goal <= 1.20) %s\n", crowdedRatio, crowdedRatio <= 1.2 ? "met" : "NOT met");
    return 0;
}
