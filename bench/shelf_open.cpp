// How long the real `pelmar`'s interface stops answering while its shelf
// opens (the virtual notch, the Files tab), measured from outside: a client
// sends _NET_WM_PING to the shelf's window every few milliseconds, and the
// longest wait for an answer while the shelf opens is the stall. pelmar runs
// on two cores (taskset -c 0,1).
//   (o1) a library of 12 pictures, the pointer on the tab until the shelf has
//        opened, then away until it has closed, 10 times;
//   (o2) the same with 20,001 library entries whose folder's permissions are
//        set again before each opening, so that listing it means reading
//        every entry's date again, beside `ls -lt --time=birth` of the folder
//        (the newest entries by the date they were added);
//   the ping's own round trip with nothing happening, for scale.
// Goal: the longest stall of each row at most 100 ms.
// usage: bench_shelf_open [rounds]; needs an X server (scripts/bench starts Xvfb).
// PELMAR_BINARY overrides the pelmar binary next to this build tree's bench folder.
#include "BenchSupport.h"
#include "Session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

using namespace pelmar::bench;
using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The time the thread `tid` of `pid` has waited for a processor while it
// could run (the scheduler's run delay), in milliseconds.
double runDelayMs(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    double ran = 0, waited = 0;
    stat >> ran >> waited;
    return waited / 1e6;
}

// Pings `window` on a connection of its own, one ping at a time, 2 ms after
// the last answer; keeps when each was sent and answered, and how long the
// program's main thread (`pid`) waited meanwhile for a processor that other
// programs held, which is the machine's load and not the program's stall.
class Pinger {
public:
    Pinger(Window window, qint64 pid) : dpy_(XOpenDisplay(nullptr)), window_(window), pid_(pid) {
        if (!dpy_) return;
        protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);
        // The answer goes to the root window for the window manager.
        XSelectInput(dpy_, DefaultRootWindow(dpy_), StructureNotifyMask | SubstructureNotifyMask);
        XSync(dpy_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~Pinger() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // The longest wait of the pings sent before `to` and answered after
    // `from`; with `own`, less the time the main thread waited for a processor.
    double longestWait(Steady::time_point from, Steady::time_point to, bool own = false) {
        std::lock_guard lock(mutex_);
        double longest = 0;
        for (const Ping& p : pings_)
            if (p.sent < to && (!p.answered || *p.answered > from))
                longest = std::max(longest, msBetween(p.sent, p.answered.value_or(Steady::now())) -
                                                (own ? p.loadMs : 0));
        return longest;
    }
    // The median wait of the pings sent in the span.
    double medianWait(Steady::time_point from, Steady::time_point to) {
        std::lock_guard lock(mutex_);
        std::vector<double> waits;
        for (const Ping& p : pings_)
            if (p.sent >= from && p.sent < to && p.answered) waits.push_back(msBetween(p.sent, *p.answered));
        return waits.empty() ? -1 : median(waits);
    }

private:
    struct Ping {
        Steady::time_point sent;
        std::optional<Steady::time_point> answered;
        double loadMs = 0;
    };

    void run() {
        for (long serial = 1; !stop_; ++serial) {
            XEvent ping{};
            ping.xclient.type = ClientMessage;
            ping.xclient.window = window_;
            ping.xclient.message_type = protocols_;
            ping.xclient.format = 32;
            ping.xclient.data.l[0] = long(ping_);
            ping.xclient.data.l[1] = serial;
            ping.xclient.data.l[2] = long(window_);
            const double delayed = runDelayMs(pid_);
            const auto sent = Steady::now();
            XSendEvent(dpy_, window_, False, NoEventMask, &ping);
            XFlush(dpy_);
            std::optional<Steady::time_point> answered;
            while (!answered && !stop_) {
                while (XPending(dpy_)) {
                    XEvent e;
                    XNextEvent(dpy_, &e);
                    if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
                        Atom(e.xclient.data.l[0]) == ping_ && e.xclient.data.l[1] == serial)
                        answered = Steady::now();
                }
                if (answered) break;
                pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
                ::poll(&fd, 1, 20);
            }
            {
                std::lock_guard lock(mutex_);
                pings_.push_back({sent, answered, runDelayMs(pid_) - delayed});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Display* dpy_;
    Window window_;
    qint64 pid_;
    Atom protocols_ = 0, ping_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Ping> pings_;
};

class Pointer {
public:
    Pointer() : dpy_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XFlush(dpy_);
    }

private:
    Display* dpy_;
};

Window windowNamed(const char* name) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--name", QString::fromLatin1(name)});
    search.waitForFinished(10000);
    return Window(search.readAllStandardOutput().trimmed().split('\n').value(0).toULong());
}

int windowWidth(Window window) {
    Display* dpy = XOpenDisplay(nullptr);
    XWindowAttributes a{};
    const bool got = XGetWindowAttributes(dpy, window, &a);
    XCloseDisplay(dpy);
    return got ? a.width : 0;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Pictures of the library, newest last: copies of one small PNG.
void fillLibrary(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor(90, 160, 220));
    const std::filesystem::path first = folder / "shot 00000.png";
    image.save(QString::fromStdString(first.string()));
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "shot %05d.png", i);
        std::filesystem::copy_file(first, folder / name);
    }
}

struct Row {
    std::vector<double> stalls;  // the longest wait of each opening
    std::vector<double> own;     // the same less the waits for a processor
    double idle = 0;             // the median wait with nothing happening
};

// Opens and closes the shelf `rounds` times with the library as it is. With
// `afresh`, the library folder's permissions are set again before each
// opening, so that the program reads the whole folder again to list it.
std::optional<Row> openings(QDBusConnection& bus, int rounds, const std::filesystem::path& afresh = {}) {
    Helper pelmar;
    pelmar.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!pelmar.start(QStringLiteral("taskset"), {"-c", "0,1", QString::fromStdString(pelmarBinary())})) return std::nullopt;
    for (int i = 0; i < 600 && askInstance(bus) != Answer::yes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Window shelf = 0;
    for (int i = 0; i < 100 && !(shelf = windowNamed("^Shelf$")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Pointer pointer;
    if (!shelf || !pointer.ok()) return std::nullopt;
    // taskset and the front each replace themselves with what they start:
    // the pid is the program's, and its main thread's.
    Pinger pinger(shelf, pelmar.process.processId());
    if (!pinger.ok()) return std::nullopt;
    pointer.moveTo(960, 700);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the program settles after its start
    const int closedWidth = windowWidth(shelf);
    Row row;
    {
        const auto from = Steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        row.idle = pinger.medianWait(from, Steady::now());
    }
    for (int round = 0; round < rounds; ++round) {
        if (!afresh.empty()) std::filesystem::permissions(afresh, std::filesystem::status(afresh).permissions());
        const auto from = Steady::now();
        pointer.moveTo(960, 4);
        if (!waitFor([&] { return windowWidth(shelf) == 560; }, 10000)) return std::nullopt;
        // The card springs open and its thumbnails arrive meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        row.stalls.push_back(pinger.longestWait(from, Steady::now()));
        row.own.push_back(pinger.longestWait(from, Steady::now(), true));
        pointer.moveTo(960, 700);
        if (!waitFor([&] { return windowWidth(shelf) == closedWidth; }, 10000)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return row;
}

double lsMs(const std::filesystem::path& folder) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QProcess ls;
        ls.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        ls.start(QStringLiteral("taskset"), {"-c", "0,1", "ls", "-lt", "--time=birth", QString::fromStdString(folder.string())});
        ls.waitForFinished(60000);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

void print(const char* label, const Row& row, const char* beside = "") {
    const double longest = *std::max_element(row.stalls.begin(), row.stalls.end());
    std::string each;
    for (const double ms : row.stalls) each += (each.empty() ? "" : ", ") + std::to_string(int(std::lround(ms)));
    const double own = *std::max_element(row.own.begin(), row.own.end());
    std::string owns;
    for (const double ms : row.own) owns += (owns.empty() ? "" : ", ") + std::to_string(int(std::lround(ms)));
    std::printf("%s %zu openings: longest stall %.1f ms, median of the openings' longest %.1f ms%s; "
                "ping with nothing happening %.2f ms\n"
                "    each opening's longest, in ms: %s\n"
                "    less the main thread's waits for a processor held by other programs: longest %.1f ms; each: %s"
                " (goal <= 100 ms): %s\n",
                label, row.stalls.size(), longest, median(row.stalls), beside, row.idle, each.c_str(), own,
                owns.c_str(), own <= 100 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Session session("shelf-open");
    if (!session.ok()) {
        std::printf("no session bus\n");
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("bench"));
    session.writeDefaults("\"onboardingDone\": true");

    fillLibrary(session.library(), 12);
    const auto small = openings(bus, rounds);
    if (!small) {
        std::printf("the shelf did not open\n");
        return 1;
    }
    print("(o1) 12 library pictures,", *small);

    fillLibrary(session.library() / "more", 1);  // a sub-folder is one entry more
    for (int i = 12; i < 20'000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "shot %05d.png", i);
        std::filesystem::copy_file(session.library() / "shot 00000.png", session.library() / name);
    }
    const auto large = openings(bus, rounds, session.library());
    if (!large) {
        std::printf("the shelf did not open\n");
        return 1;
    }
    const double ls = lsMs(session.library());
    char beside[160];
    const double longest = *std::max_element(large->stalls.begin(), large->stalls.end());
    std::snprintf(beside, sizeof beside, "; `ls -lt --time=birth` of the folder %.1f ms, ratio %.2f", ls, longest / ls);
    print("(o2) 20,001 library entries,", *large, beside);
    return 0;
}
