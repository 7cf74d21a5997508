// The onboarding's looping video: processor time and peak memory of a window
// that plays the welcome clip at 576 x 324 for 20 s, against `ffplay -loop 0
// -an -x 576 -y 324` on the same clip for the same 20 s. Each runs as a
// process of its own, ended by its pid; the figures are its own rusage.
// Goal: at most 1.0x ffplay on both. Needs an X display (scripts/bench
// starts one).
#include "design/LoopingVideo.h"
#include "platform/core/Modules.h"
#include "settings/OnboardingPages.h"
#include "shell/VideoClips.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPlaySeconds = 20;

struct Usage {
    double cpuSeconds = 0;
    double peakMegabytes = 0;
};

// Runs `argv` for `seconds`, ends it with SIGTERM, and reads its rusage.
std::optional<Usage> runFor(const std::vector<std::string>& argv, int seconds) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    ::sleep(unsigned(seconds));
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return std::nullopt;
    const auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return Usage{toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime), double(usage.ru_maxrss) / 1024.0};
}

// The child: a window showing the welcome video, as the first-run window does.
int play() {
    int argc = 1;
    char name[] = "bench_looping_video";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    pelmar::Modules::addFolder(std::filesystem::canonical("/proc/self/exe").parent_path().parent_path());
    pelmar::VideoClips::install();
    QWidget window;
    window.setWindowTitle(QStringLiteral("bench_looping_video"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    pelmar::LoopingVideo* video = pelmar::OnboardingPages::video(QStringLiteral("welcome"), &window);
    video->setCornerRadius(0);
    layout->addWidget(video);
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--play") == 0)
        return play();
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_looping_video: needs an X display (scripts/bench starts one)\n");
        return 1;
    }
    // The same clip for ffplay, taken from the program's resources.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("welcome.mp4"));
    const std::optional<QByteArray> bytes = pelmar::OnboardingPages::clip(QStringLiteral("welcome"));
    QFile file(clip);
    if (!bytes || !file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
        std::fprintf(stderr, "bench_looping_video: the welcome clip is not in the resources\n");
        return 1;
    }
    file.close();
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::optional<Usage> ours = runFor({self, "--play"}, kPlaySeconds);
    if (!ours) {
        std::fprintf(stderr, "bench_looping_video: the playing window did not run\n");
        return 1;
    }
    const std::optional<Usage> theirs = runFor(
        {"ffplay", "-hide_banner", "-loglevel", "error", "-loop", "0", "-an", "-x", "576", "-y", "324",
         clip.toStdString()},
        kPlaySeconds);
    if (!theirs) {
        std::fprintf(stderr, "bench_looping_video: ffplay did not run (apt-get install ffmpeg)\n");
        return 1;
    }
    std::printf("the welcome loop at 576 x 324 for %d s, processor time and peak resident memory\n", kPlaySeconds);
    std::printf("  pelmar window   %6.2f s   %7.1f MB\n", ours->cpuSeconds, ours->peakMegabytes);
    std::printf("  ffplay          %6.2f s   %7.1f MB\n", theirs->cpuSeconds, theirs->peakMegabytes);
    std::printf("  ratio           %6.2f     %7.2f   (pelmar / ffplay; goal <= 1.0 each)\n",
                ours->cpuSeconds / theirs->cpuSeconds, ours->peakMegabytes / theirs->peakMegabytes);
    return 0;
}
