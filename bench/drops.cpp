// The drag watcher of the real `pelmar` tray application:
//   (a) the processor time it spends in 60 s without drags while the pointer
//       moves 100 times a second and clicks once a second (through XTest),
//       beside `xev -root -event mouse` over the same minute;
//   (b) 20 file drags from another program: from the drag selection's new
//       owner, as an observer connection sees it, to the drop tile's map,
//       median and 95th percentile, beside the X round trip.
// Goals: (a) <= 20 ms and <= 0.25x xev; (b) median <= 50 ms.
// usage: bench_drops [seconds]; needs an X server (scripts/bench starts Xvfb).
// PELMAR_BINARY overrides the pelmar binary next to this build tree's bench folder.
#include "BenchSupport.h"
#include "Session.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pelmar::bench;
using Steady = std::chrono::steady_clock;

// Milliseconds each thread of a process has run, by thread name (the
// scheduler's own count, finer than the tick-sampled user and system times).
std::map<std::string, double> threadCpuMs(qint64 pid) {
    std::map<std::string, double> byName;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        double ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        byName[name] += ns / 1e6;
    }
    return byName;
}

double processCpuMs(qint64 pid) {
    double total = 0;
    for (const auto& [name, ms] : threadCpuMs(pid)) total += ms;
    return total;
}

void pause(int ms) { QThread::msleep(ms); }

// The pointer and its button through XTest, as a user moves them.
class Hand {
public:
    Hand() : dpy_(XOpenDisplay(nullptr)) {}
    ~Hand() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XFlush(dpy_);
    }
    void button(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down, CurrentTime);
        XFlush(dpy_);
    }
    void glide(int fromX, int fromY, int toX, int toY, int steps) {
        for (int i = 1; i <= steps; ++i) {
            moveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
            pause(10);
        }
    }

private:
    Display* dpy_;
};

// A connection on a thread of its own that notes when the drag selection
// gets a new owner and when window `tile` is mapped, as the events arrive.
class Observer {
public:
    explicit Observer(Window tile) : dpy_(XOpenDisplay(nullptr)), tile_(tile) {
        if (!dpy_) return;
        int error = 0;
        XFixesQueryExtension(dpy_, &fixesEvent_, &error);
        const Window root = DefaultRootWindow(dpy_);
        XFixesSelectSelectionInput(dpy_, root, XInternAtom(dpy_, "XdndSelection", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        XSelectInput(dpy_, root, SubstructureNotifyMask);
        XSync(dpy_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~Observer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // The time from the last new owner to the tile's map after it, once both came.
    std::optional<double> ownerToMap() {
        std::lock_guard lock(mutex_);
        if (!owned_ || !mapped_ || *mapped_ < *owned_) return std::nullopt;
        return std::chrono::duration<double, std::milli>(*mapped_ - *owned_).count();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        owned_.reset();
        mapped_.reset();
    }
    // The X round trip on a connection of its own.
    static double roundTripMs() {
        Display* dpy = XOpenDisplay(nullptr);
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const auto start = Steady::now();
            XSync(dpy, False);
            times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        }
        XCloseDisplay(dpy);
        return median(times);
    }

private:
    void run() {
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                const auto now = Steady::now();
                std::lock_guard lock(mutex_);
                if (e.type == fixesEvent_ + XFixesSelectionNotify &&
                    reinterpret_cast<XFixesSelectionNotifyEvent&>(e).owner)
                    owned_ = now;
                else if (e.type == MapNotify && e.xmap.window == tile_)
                    mapped_ = now;
            }
            pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
    }

    Display* dpy_;
    Window tile_;
    int fixesEvent_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<Steady::time_point> owned_, mapped_;
};

bool viewable(Window window) {
    Display* dpy = XOpenDisplay(nullptr);
    XWindowAttributes a;
    const bool mapped = XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
    XCloseDisplay(dpy);
    return mapped;
}

Window windowNamed(const char* name) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--name", QString::fromLatin1(name)});
    search.waitForFinished(10000);
    return Window(search.readAllStandardOutput().trimmed().split('\n').value(0).toULong());
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    Session session("drops");
    if (!session.ok()) {
        std::printf("no session bus\n");
        return 1;
    }
    session.writeDefaults("\"onboardingDone\": true");
    Tray tray(true);
    Helper pelmar;
    if (!pelmar.start(QString::fromStdString(pelmarBinary()), {})) return 1;
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("bench"));
    for (int i = 0; i < 600 && askInstance(bus) != Answer::yes; ++i) pause(50);
    const Window tile = windowNamed("^Drop tile$");
    if (!tile) {
        std::printf("no drop tile\n");
        return 1;
    }
    Hand hand;
    Observer observer(tile);
    if (!hand.ok() || !observer.ok()) return 1;

    // What the program spends with nothing happening, for comparison.
    const qint64 ours = pelmar.process.processId();
    pause(1000);
    const double idle0 = processCpuMs(ours);
    pause(10'000);
    std::printf("    idle: pelmar %.1f ms of processor time in 10 s\n", processCpuMs(ours) - idle0);

    // (a) The pointer busy for a minute, no drags.
    Helper xev;
    xev.process.setStandardOutputFile(QProcess::nullDevice());
    xev.start(QStringLiteral("xev"), {"-root", "-event", "mouse"});
    pause(500);
    const qint64 theirs = xev.process.processId();
    const double ours0 = processCpuMs(ours), theirs0 = processCpuMs(theirs);
    const std::map<std::string, double> ours0Threads = threadCpuMs(ours);
    const auto start = Steady::now();
    for (int tick = 0; Steady::now() < start + std::chrono::seconds(seconds); ++tick) {
        const double angle = tick * 0.05;
        hand.moveTo(960 + int(300 * std::cos(angle)), 540 + int(300 * std::sin(angle)));
        if (tick % 100 == 0) {
            hand.button(true);
            hand.button(false);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    pause(300);
    const double oursMs = processCpuMs(ours) - ours0, theirsMs = processCpuMs(theirs) - theirs0;
    std::string threads;
    for (const auto& [name, ms] : threadCpuMs(ours)) {
        const double before = ours0Threads.contains(name) ? ours0Threads.at(name) : 0;
        if (ms - before >= 0.05) threads += "  " + name + " " + std::to_string(int(std::lround(ms - before))) + " ms";
    }
    std::printf("(a) %d s, pointer at 100 Hz, a click a second: pelmar %.1f ms, xev %.1f ms of processor time, "
                "ratio %.3f (goals <= 20 ms, <= 0.25)\n",
                seconds, oursMs, theirsMs, theirsMs > 0 ? oursMs / theirsMs : -1.0);
    std::printf("    by thread (\"pelmar\": the main thread and our reader threads):%s\n", threads.c_str());

    // (b) Drags of a file from another program.
    const std::filesystem::path file = session.home / "report.txt";
    std::ofstream(file) << "report\n";
    const std::string source =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "drag_source").string();
    std::vector<double> latencies;
    for (int drag = 0; drag < 20; ++drag) {
        Helper tool;
        tool.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!tool.start(QString::fromStdString(source), {"200", "200", "files", QString::fromStdString(file.string())}))
            return 1;
        while (!tool.process.readAllStandardOutput().contains("ready") && tool.process.waitForReadyRead(10000)) {
        }
        observer.reset();
        hand.moveTo(260, 260);
        pause(50);
        hand.button(true);
        pause(40);
        hand.glide(260, 260, 300, 300, 4);
        hand.glide(300, 300, 900, 600, 10);
        for (int i = 0; i < 500 && !observer.ownerToMap(); ++i) pause(10);
        const std::optional<double> ms = observer.ownerToMap();
        hand.button(false);
        for (int i = 0; i < 300 && viewable(tile); ++i) pause(10);
        if (ms) latencies.push_back(*ms);
    }
    std::printf("(b) drag start to the tile's map, %zu of 20 drags: median %.1f ms, p95 %.1f ms; X round trip "
                "%.3f ms (goal median <= 50 ms)\n",
                latencies.size(), median(latencies), percentile(latencies, 0.95), Observer::roundTripMs());
    return 0;
}
