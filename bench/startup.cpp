// Start-up of the tray application beside a system tray, against a minimal
// Qt tray program (bench/tools/minimal_tray.cpp) started the same way, taking
// turns: both pinned to two cores (0 and 1) with a loop spinning on every
// core but those and the two the watchers run on; the X server (our own
// Xvfb), the session bus and the tray (trayer) share the two cores. Three
// moments from the start, each the median of its own:
// - the single-instance name is owned on the private session bus;
// - the event loop answers: the first reply to a `Launch` call from the main
//   thread (pelmar refuses the oversized list it is sent, so nothing opens);
// - the tray icon is embedded: a window of the process is mapped inside the
//   tray's.
// Also counts the shared objects mapped once the loop answers.
// Goals: at most 1.3x the minimal tray's time on each.
// usage: bench_startup [rounds]; PELMAR_BINARY overrides the pelmar binary
// next to this build tree's bench folder.
#include "BenchSupport.h"
#include "Session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<int> kMeasured{0, 1};
const std::vector<int> kWatchers{2, 3};

struct Run {
    double owned = -1, answered = -1, embedded = -1;  // ms from the start
    double ownedCpu = -1, answeredCpu = -1, embeddedCpu = -1;  // ms of processor time by then
    int libraries = 0;
};

// Milliseconds of processor time the process's threads have had, to the
// nanosecond (the scheduler's own count; the front's time before it became
// the application included).
double cpuMs(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double onCpu = 0;
        if (stat >> onCpu) ns += onCpu;
    }
    return ns / 1e6;
}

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

bool pinTo(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores) CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

bool trayRunning(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
}

// Whether a viewable window of process `pid` sits inside another window
// than the root: its icon, embedded in the tray.
bool embedded(Display* display, pid_t pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    std::vector<Window> pending{root};
    while (!pending.empty()) {
        const Window window = pending.back();
        pending.pop_back();
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) continue;
        for (unsigned i = 0; i < count; ++i) {
            const Window child = children[i];
            pending.push_back(child);
            if (window == root) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, child, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) != Success)
                continue;
            const bool ours = data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
            if (data) XFree(data);
            XWindowAttributes attributes{};
            if (ours && XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable) {
                XFree(children);
                return true;
            }
        }
        if (children) XFree(children);
    }
    return false;
}

double since(Clock::time_point began) {
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

class Bench {
public:
    explicit Bench(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Starts `program` on the measured cores, watches the three moments, then ends it.
    std::optional<Run> start(const std::string& program) {
        const auto began = Clock::now();
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            pinTo(kMeasured);
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        Run run;
        std::atomic<bool> stop{false};
        // The tray icon, through a connection of its own on a watcher core.
        std::thread icon([&] {
            pinTo({kWatchers[1]});
            Display* display = XOpenDisplay(nullptr);
            if (!display) return;
            while (!stop && since(began) < 30000) {
                if (embedded(display, pid)) {
                    run.embedded = since(began);
                    run.embeddedCpu = cpuMs(pid);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            XCloseDisplay(display);
        });
        const QString name = QStringLiteral("org.pelmar.Pelmar");
        while (since(began) < 30000) {
            if (run.owned < 0 && bus_.interface()->isServiceRegistered(name).value()) {
                run.owned = since(began);
                run.ownedCpu = cpuMs(pid);
            }
            if (run.owned < 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                continue;
            }
            const pelmar::bench::Answer answer = pelmar::bench::askInstance(bus_);
            if (answer == pelmar::bench::Answer::notYet) continue;
            if (answer == pelmar::bench::Answer::yes) {
                run.answered = since(began);
                run.answeredCpu = cpuMs(pid);
                run.libraries = mappedLibraries(pid);
            }
            break;
        }
        while (run.answered >= 0 && run.embedded < 0 && since(began) < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
        icon.join();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The next start must not find this one's name still owned.
        while (bus_.interface()->isServiceRegistered(name).value())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (run.answered < 0 || run.embedded < 0) return std::nullopt;
        return run;
    }

private:
    QDBusConnection bus_;
};

}  // namespace

int main(int argc, char** argv) {
    XInitThreads();  // the icon's watcher has a connection of its own
    if (sysconf(_SC_NPROCESSORS_ONLN) < 4) {
        std::fprintf(stderr, "bench_startup: needs 4 cores (the programs 2, the watchers 2)\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const std::string pelmar = pelmar::bench::pelmarBinary();
    const std::string tray = (here / "minimal_tray").string();

    // The X server, the bus and the tray start from here on the measured cores.
    pinTo(kMeasured);
    pelmar::bench::OwnXServer xserver(kMeasured);
    if (!xserver.ready()) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    // A private home and session bus, shared by both programs.
    pelmar::bench::Session session("startup");
    if (!session.ok()) {
        std::fprintf(stderr, "bench_startup: no private home or session bus\n");
        return 1;
    }
    const pelmar::bench::Tray systemTray(true);
    Display* display = XOpenDisplay(nullptr);
    bool beside = false;
    for (int i = 0; display && i < 2000 && !(beside = trayRunning(display)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (display) XCloseDisplay(display);
    if (!beside) {
        std::fprintf(stderr, "bench_startup: no system tray (trayer) to start beside\n");
        return 1;
    }
    pinTo({kWatchers[0]});
    Bench bench(QDBusConnection::connectToBus(session.address, QStringLiteral("bench")));

    // The first start of pelmar in a new home finishes onboarding; neither
    // warm-up run is counted.
    if (!bench.start(pelmar) || !bench.start(tray)) {
        std::fprintf(stderr, "bench_startup: a program did not answer\n");
        return 1;
    }
    std::vector<int> busyCores;
    for (const int core : pelmar::bench::otherCores(kMeasured))
        if (std::find(kWatchers.begin(), kWatchers.end(), core) == kWatchers.end()) busyCores.push_back(core);
    const pelmar::bench::BusyCores busy(busyCores);
    const double loadBefore = pelmar::bench::loadAverage();
    std::vector<double> owned[2], answered[2], embeddedAt[2], ownedCpu[2], answeredCpu[2], embeddedCpu[2];
    int libraries[2] = {0, 0};
    for (int i = 0; i < rounds; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool pelmarTurn = (turn == 0) == (i % 2 == 0);
            const auto run = bench.start(pelmarTurn ? pelmar : tray);
            if (!run) {
                std::fprintf(stderr, "bench_startup: %s did not answer or show its icon\n",
                             pelmarTurn ? "pelmar" : "minimal_tray");
                return 1;
            }
            const int k = pelmarTurn ? 0 : 1;
            owned[k].push_back(run->owned);
            answered[k].push_back(run->answered);
            embeddedAt[k].push_back(run->embedded);
            ownedCpu[k].push_back(run->ownedCpu);
            answeredCpu[k].push_back(run->answeredCpu);
            embeddedCpu[k].push_back(run->embeddedCpu);
            libraries[k] = run->libraries;
        }
    }
    const auto median = [](const std::vector<double>& v) { return pelmar::bench::median(v); };
    std::printf("start-up beside a system tray (trayer), median of %d, taking turns; cores 0 and 1 for the programs, "
                "the X server, the bus and the tray, a loop spinning on each of %zu others (load %.1f, then %.1f)\n",
                rounds, busy.count(), loadBefore, pelmar::bench::loadAverage());
    std::printf("  %-28s %12s %14s %7s   processor time by then: %s\n", "", "pelmar", "minimal tray", "ratio",
                "pelmar, minimal tray, ratio");
    const auto row = [&](const char* what, const std::vector<double>* values, const std::vector<double>* cpu) {
        const double a = median(values[0]), b = median(values[1]);
        const double c = median(cpu[0]), d = median(cpu[1]);
        std::printf("  %-28s %9.1f ms %11.1f ms %7.2f   %6.1f ms %6.1f ms %5.2f  (goal <= 1.3)\n", what, a, b, a / b, c,
                    d, c / d);
    };
    row("bus name owned", owned, ownedCpu);
    row("first call answered", answered, answeredCpu);
    row("icon embedded in the tray", embeddedAt, embeddedCpu);
    std::printf("  shared objects mapped: pelmar %d, minimal tray %d\n", libraries[0], libraries[1]);
    return 0;
}
