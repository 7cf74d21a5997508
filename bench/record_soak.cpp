// Recording all day in one tray process: 20 takes of 5 s through the real
// `pelmar` (the shortcut, Record on the set-up pill, the countdown, the
// shortcut again, the record card closed with Escape) over a screen that
// changes every frame (ffplay), with a sine source of a private PulseAudio as the
// microphone when pulseaudio is installed. After the first and the last take
// it prints the process's resident size, its threads named after the
// recorder's work queue (its stream, encoders and their helpers inherit the
// name) and the System V shared-memory segments it has mapped; before the
// first take, the same. Goals: resident after the last take within 20 MB of
// after the first; threads and segments back to their count before the
// first, once the countdown's screen grab has let go of its own segment (a
// minute after the last take). Beside it, `ffmpeg -f x11grab` recording one take of 5 s of the same
// screen: its peak resident size, and our growth per take against it.
// usage: bench_record_soak [takes, default 20] [seconds, default 5]. Starts an
// X server of its own (and trayer as the tray when installed); needs xdotool,
// ffplay and ffmpeg. PELMAR_BINARY overrides the pelmar binary of this build tree.
#include "BenchSupport.h"
#include "support/SoundServer.h"
#include "Session.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

// Xlib last: its macros clash with Qt's names.
#include "XWindows.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pelmar::bench::waitUntil;

using pelmar::bench::outputOf;

void xdotool(const QStringList& args) { outputOf(QStringLiteral("xdotool"), args); }

// The geometry of the visible window called `name`.
std::optional<QRect> windowNamed(const QString& name) {
    const Window window = pelmar::bench::findWindow("^" + name + "$");
    if (!window) return std::nullopt;
    const QString shape = outputOf(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", QString::number(window)});
    QRect r;
    for (const QString& line : shape.split(u'\n')) {
        const QString value = line.section(u'=', 1);
        if (line.startsWith("X=")) r.moveLeft(value.toInt());
        if (line.startsWith("Y=")) r.moveTop(value.toInt());
        if (line.startsWith("WIDTH=")) r.setWidth(value.toInt());
        if (line.startsWith("HEIGHT=")) r.setHeight(value.toInt());
    }
    if (!r.isValid()) return std::nullopt;
    return r;
}

// What the process holds for recording.
struct Held {
    double residentMb = 0;
    int threads = 0;   // named after the recorder's work queue
    int segments = 0;  // System V shared memory mapped in
};

Held held(pid_t pid) {
    Held h;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) h.residentMb = std::stod(line.substr(6)) / 1024.0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("pelmar.recordin", 0) == 0) ++h.threads;
    }
    std::ifstream maps(proc / "maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/SYSV") != std::string::npos) ++h.segments;
    return h;
}

// The newest package in the library, when newer than `known`.
std::optional<fs::path> newPackage(const fs::path& library, const std::vector<fs::path>& known) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(library, ec))
        if (e.path().extension() == ".pelmarproj" && std::find(known.begin(), known.end(), e.path()) == known.end())
            return e.path();
    return std::nullopt;
}

// One take through the tray program: the package it made, or why not.
std::optional<fs::path> take(const fs::path& library, double seconds, std::vector<fs::path>& known) {
    xdotool({"key", "ctrl+shift+6"});
    if (!waitUntil([] { return windowNamed("Record").has_value(); }, 60)) {
        std::fprintf(stderr, "record_soak: no set-up pill\n");

        return std::nullopt;
    }
    pelmar::bench::waitUntil([] { return false; }, 0.5);  // laid out, its meter started
    std::optional<fs::path> package;
    // A click that lands while a busy machine still lays the pill out is lost.
    for (int attempt = 0; attempt < 5 && !package; ++attempt) {
        if (const std::optional<QRect> pill = windowNamed("Record"))
            xdotool({"mousemove", QString::number(pill->x() + pill->width() - 132),
                     QString::number(pill->y() + pill->height() - 56), "click", "1"});
        waitUntil([&] { return (package = newPackage(library, known)).has_value(); }, 15);
    }
    if (!package) {
        std::fprintf(stderr, "record_soak: the take did not start\n");
        return std::nullopt;
    }
    known.push_back(*package);
    // It runs once its journal is written.
    if (!waitUntil([&] { return fs::exists(*package / ".journal.json"); }, 60)) return std::nullopt;
    waitUntil([] { return false; }, seconds);
    xdotool({"key", "ctrl+shift+6"});
    if (!waitUntil([&] { return fs::exists(*package / "session.json"); }, 120)) {
        std::fprintf(stderr, "record_soak: the take did not finish\n");
        return std::nullopt;
    }
    if (waitUntil([] { return windowNamed("Recording").has_value(); }, 60)) {
        for (int attempt = 0; attempt < 5 && windowNamed("Recording"); ++attempt) {
            xdotool({"key", "Escape"});
            waitUntil([] { return !windowNamed("Recording").has_value(); }, 5);
        }
    }
    return package;
}

// The peak resident size of `ffmpeg -f x11grab` recording `seconds` of the
// screen, in MB; -1 when it fails.
double ffmpegPeakMb(const fs::path& out, double seconds) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0";
    const std::string length = std::to_string(seconds);
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "x11grab",
                                  "-framerate", "30", "-video_size", "1920x1080", "-t", length, "-i", display,
                                  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int takes = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 5;
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
                                        "+extension", "XTEST", "+extension", "RANDR"});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(20000)) {
        std::printf("record_soak: Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", ":" + xvfb.readAllStandardOutput().trimmed());
    pelmar::bench::Session session("record-soak");
    if (!session.ok()) {
        std::printf("record_soak: no private home or session bus\n");
        return 1;
    }
    QApplication app(argc, argv);

    // A sine source as the microphone, on a PulseAudio server of our own.
    std::optional<pelmar::test::SoundServer> sound;
    if (!QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) sound.emplace();
    const bool withMicrophone = sound && sound->ready();
    session.writeDefaults(withMicrophone ? "\"onboardingDone\": true, \"recordMicrophoneID\": \"mic\""
                                         : "\"onboardingDone\": true");
    const pelmar::bench::Tray tray(true);
    // The whole screen changes every frame: the encoder always has work.
    pelmar::bench::Helper player;
    if (!player.start("ffplay", {"-loglevel", "quiet", "-an", "-f", "lavfi", "-i", pelmar::bench::kPicture, "-left", "0",
                                 "-top", "0", "-x", "1920", "-y", "1080", "-noborder"})) {
        std::printf("record_soak: ffplay is missing\n");
        return 1;
    }

    pelmar::bench::Helper pelmar;
    if (!pelmar.start(QString::fromStdString(pelmar::bench::pelmarBinary()), {})) {
        std::printf("record_soak: pelmar did not start\n");
        return 1;
    }
    const pid_t pid = pid_t(pelmar.process.processId());
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("soak"));
    if (!waitUntil([&] { return pelmar::bench::askInstance(bus) == pelmar::bench::Answer::yes; }, 120)) {
        std::printf("record_soak: pelmar does not answer\n");
        return 1;
    }
    waitUntil([] { return false; }, 2);  // settled after start-up
    const Held before = held(pid);
    const auto settled = [&] {
        // The recorder lets go of its threads once the take is finished.
        waitUntil([&] { return held(pid).threads <= before.threads; }, 30);
        waitUntil([] { return false; }, 1);
        return held(pid);
    };

    std::vector<fs::path> known;
    std::vector<Held> after;
    QElapsedTimer answered;
    double slowestAnswerMs = 0;
    for (int i = 0; i < takes; ++i) {
        if (!take(session.library(), seconds, known)) {
            std::printf("record_soak: take %d of %d failed\n", i + 1, takes);
            return 1;
        }
        after.push_back(settled());
        answered.start();
        if (pelmar::bench::askInstance(bus) != pelmar::bench::Answer::yes) {
            std::printf("record_soak: pelmar stopped answering after take %d\n", i + 1);
            return 1;
        }
        slowestAnswerMs = std::max(slowestAnswerMs, double(answered.nsecsElapsed()) / 1e6);
        std::fprintf(stderr, "record_soak: take %d: %.1f MB, %d recorder threads, %d shared segments\n", i + 1,
                     after.back().residentMb, after.back().threads, after.back().segments);
    }
    // The countdown's backdrop grabs the screen through a segment of its own
    // and keeps it a minute after the last grab.
    QElapsedTimer resting;
    resting.start();
    waitUntil([&] { return held(pid).segments <= before.segments; }, 75);
    const Held rested = held(pid);
    const double restedSeconds = double(resting.nsecsElapsed()) / 1e9;
    const double ffmpegMb = ffmpegPeakMb(session.home / "x11grab.mp4", seconds);

    const Held& first = after.front();
    const Held& last = after.back();
    const double growth = last.residentMb - first.residentMb;
    const bool residentMet = growth <= 20;
    const bool heldMet = last.threads == before.threads && rested.threads == before.threads &&
                         rested.segments == before.segments && last.segments <= before.segments + 1;
    std::printf("record_soak: %d takes of %.0f s in one tray process, 1920x1080 changing every frame%s\n", takes,
                seconds, withMicrophone ? ", a sine source as the microphone" : "");
    std::printf("  %-22s %9s %17s %17s\n", "", "resident", "recorder threads", "shared segments");
    std::printf("  %-22s %6.1f MB %17d %17d\n", "before the first take", before.residentMb, before.threads, before.segments);
    std::printf("  %-22s %6.1f MB %17d %17d\n", "after the first take", first.residentMb, first.threads, first.segments);
    std::printf("  %-22s %6.1f MB %17d %17d\n", "after the last take", last.residentMb, last.threads, last.segments);
    std::printf("  %-22s %6.1f MB %17d %17d   (%.0f s later: the countdown's screen grab keeps its segment a minute)\n",
                "rested", rested.residentMb, rested.threads, rested.segments, restedSeconds);
    std::printf("  resident, last against first: %+.1f MB (goal within 20 MB) %s\n", growth, residentMet ? "met" : "NOT met");
    std::printf("  threads and segments as before the first take: %s\n", heldMet ? "met" : "NOT met");
    std::printf("  slowest answer of the tray program between takes: %.0f ms\n", slowestAnswerMs);
    if (ffmpegMb > 0)
        std::printf("  ffmpeg x11grab, one take of %.0f s: peak resident %.1f MB; our growth per take %.2f MB, ratio %.3f\n",
                    seconds, ffmpegMb, growth / (takes - 1), growth / (takes - 1) / ffmpegMb);
    else
        std::printf("  ffmpeg x11grab did not run\n");
    pelmar.process.terminate();
    pelmar.process.waitForFinished(30000);
    xvfb.kill();
    xvfb.waitForFinished();
    return residentMet && heldMet ? 0 : 1;
}
