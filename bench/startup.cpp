// Start-up of the tray application until its event loop answers, against a
// minimal Qt tray program (bench/tools/minimal_tray.cpp) started the same way,
// taking turns. Both own the single-instance name on a private session bus;
// "answers" is the first reply to a `Launch` call from the main thread (pelmar
// refuses the oversized list it is sent, so nothing opens). Also counts the
// shared objects mapped at that moment.
// usage: bench_startup [rounds]; needs DISPLAY; PELMAR_BINARY overrides the
// pelmar binary next to this build tree's bench folder.
#include "BenchSupport.h"
#include "Session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    double ms = 0;
    int libraries = 0;
};

int mappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos) files.insert(path);
    }
    return static_cast<int>(files.size());
}

bool trayRunning() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False)) != 0;
    XCloseDisplay(dpy);
    return owned;
}

class Bench {
public:
    Bench(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Starts `program`, calls until its event loop answers, then ends it.
    std::optional<Run> start(const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        const auto began = Clock::now();
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;
        std::optional<Run> run;
        while (Clock::now() - began < std::chrono::seconds(30)) {
            const pelmar::bench::Answer answer = pelmar::bench::askInstance(bus_);
            if (answer == pelmar::bench::Answer::notYet) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                continue;
            }
            if (answer == pelmar::bench::Answer::yes)
                run = Run{std::chrono::duration<double, std::milli>(Clock::now() - began).count(), mappedLibraries(pid)};
            break;
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The next start must not find this one's name still owned.
        while (bus_.interface()->isServiceRegistered(QStringLiteral("org.pelmar.Pelmar")).value())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return run;
    }

private:
    QDBusConnection bus_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs an X display (scripts/bench starts one)\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const std::string pelmar = pelmar::bench::pelmarBinary();
    const std::string tray = (here / "minimal_tray").string();

    // A private home and session bus, shared by both programs.
    pelmar::bench::Session session("startup");
    if (!session.ok()) {
        std::fprintf(stderr, "bench_startup: no private home or session bus\n");
        return 1;
    }
    Bench bench(QDBusConnection::connectToBus(session.address, QStringLiteral("bench")));
    // Both start beside a system tray, as on a desktop.
    const pelmar::bench::Tray systemTray(!trayRunning());

    // The first start of pelmar in a new home finishes onboarding; neither
    // warm-up run is counted.
    if (!bench.start(pelmar) || !bench.start(tray)) {
        std::fprintf(stderr, "bench_startup: a program did not answer\n");
        return 1;
    }
    std::vector<double> ours, theirs;
    int ourLibraries = 0, theirLibraries = 0;
    for (int i = 0; i < rounds; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool pelmarTurn = (turn == 0) == (i % 2 == 0);
            const auto run = bench.start(pelmarTurn ? pelmar : tray);
            if (!run) {
                std::fprintf(stderr, "bench_startup: %s did not answer\n", pelmarTurn ? "pelmar" : "minimal_tray");
                return 1;
            }
            (pelmarTurn ? ours : theirs).push_back(run->ms);
            (pelmarTurn ? ourLibraries : theirLibraries) = run->libraries;
        }
    }
    const double a = pelmar::bench::median(ours), b = pelmar::bench::median(theirs);
    std::printf("start-up until the event loop answers, median of %d, taking turns, %s\n", rounds,
                trayRunning() ? "beside a system tray" : "no system tray");
    std::printf("  pelmar          %7.1f ms   %3d shared objects mapped\n", a, ourLibraries);
    std::printf("  minimal tray    %7.1f ms   %3d shared objects mapped\n", b, theirLibraries);
    std::printf("  ratio           %7.2f  (pelmar / minimal tray; goal <= 1.5, and pelmar under 150 ms)\n", a / b);
    return 0;
}
