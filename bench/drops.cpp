// The drag watcher and the shelf of the real `pelmar` tray application.
// With the shelf (the virtual notch, as installed):
//   (s1) the processor time it spends in 60 s with the tab shown while the
//        pointer moves elsewhere 100 times a second and clicks once a second
//        (through XTest), beside `xev -root -event mouse` over the same minute;
//   (s2) 20 file drags from another program: from the drag selection's new
//        owner to the first picture the shelf window draws after it grew to
//        the destination card (XDamage), median and 95th percentile, beside
//        the X round trip;
//   (s3) the hover test the shelf runs per pointer event (its outline built
//        and hit), in this process.
// Without it ("virtualNotch" false), the corner tile:
//   (a) as (s1); (b) as (s2), to the drop tile's map.
// Goals: (a), (s1) <= 20 ms and <= 0.25x xev; (b), (s2) median <= 50 ms;
// (s3) <= 0.1 ms.
// usage: bench_drops [seconds]; needs an X server (scripts/bench starts Xvfb).
// PELMAR_BINARY overrides the pelmar binary next to this build tree's bench folder.
#include "BenchSupport.h"
#include "Session.h"
#include "shelf/core/ShelfFrame.h"
#include "shelf/core/ShelfGeometry.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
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

// Milliseconds each thread of a process has run, by thread id, with its
// name (the scheduler's own count, finer than the tick-sampled user and
// system times).
struct ThreadTime {
    std::string name;
    double ms = 0;
};
using ThreadTimes = std::map<std::string, ThreadTime>;

ThreadTimes threadTimes(qint64 pid) {
    ThreadTimes byId;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadTime& t = byId[task.path().filename().string()];
        std::getline(std::ifstream(task.path() / "comm"), t.name);
        double ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        t.ms = ns / 1e6;
    }
    return byId;
}

// What the threads ran between two readings, by name. A thread that ended
// meanwhile (an idle pool worker) is left out: what it ran after the first
// reading is gone with it, and subtracting its whole time would be wrong.
std::map<std::string, double> threadCpuMs(const ThreadTimes& before, const ThreadTimes& after) {
    std::map<std::string, double> byName;
    for (const auto& [id, t] : after) {
        const auto was = before.find(id);
        byName[t.name] += t.ms - (was == before.end() ? 0.0 : was->second.ms);
    }
    return byName;
}

double total(const std::map<std::string, double>& byName) {
    double sum = 0;
    for (const auto& [name, ms] : byName) sum += ms;
    return sum;
}

double processCpuMs(qint64 pid) {
    double sum = 0;
    for (const auto& [id, t] : threadTimes(pid)) sum += t.ms;
    return sum;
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
    // With `shelf`, it also notes the first picture drawn into that window
    // after it grew to `grownWidth`.
    explicit Observer(Window tile, Window shelf = 0, int grownWidth = 560)
        : dpy_(XOpenDisplay(nullptr)), tile_(tile), shelf_(shelf), grownWidth_(grownWidth) {
        if (!dpy_) return;
        int error = 0;
        XFixesQueryExtension(dpy_, &fixesEvent_, &error);
        if (shelf_ && XDamageQueryExtension(dpy_, &damageEvent_, &error))
            damage_ = XDamageCreate(dpy_, shelf_, XDamageReportNonEmpty);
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
        if (dpy_ && damage_) XDamageDestroy(dpy_, damage_);
        if (dpy_) XCloseDisplay(dpy_);
    }
    // The time from the last new owner to the shelf's first picture at its grown size.
    std::optional<double> ownerToPaint() {
        std::lock_guard lock(mutex_);
        if (!owned_ || !painted_ || *painted_ < *owned_) return std::nullopt;
        return std::chrono::duration<double, std::milli>(*painted_ - *owned_).count();
    }
    int shelfWidth() {
        std::lock_guard lock(mutex_);
        return shelfWidth_;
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
        painted_.reset();
        grown_ = false;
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
                else if (e.type == ConfigureNotify && shelf_ && e.xconfigure.window == shelf_) {
                    shelfWidth_ = e.xconfigure.width;
                    if (shelfWidth_ == grownWidth_ && owned_) grown_ = true;
                } else if (damage_ && e.type == damageEvent_ + XDamageNotify) {
                    XDamageSubtract(dpy_, damage_, 0, 0);
                    if (grown_ && !painted_) painted_ = now;
                }
            }
            pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
    }

    Display* dpy_;
    Window tile_;
    Window shelf_;
    int grownWidth_;
    int fixesEvent_ = 0;
    int damageEvent_ = 0;
    Damage damage_ = 0;
    int shelfWidth_ = 0;
    bool grown_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<Steady::time_point> owned_, mapped_, painted_;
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

// The pointer busy for `seconds` away from the top centre, no drags: the
// processor time of pelmar and of xev over the same time.
struct BusyMinute {
    double oursMs = 0, theirsMs = 0;
    std::string threads;
};

BusyMinute busyPointer(Hand& hand, qint64 ours, int seconds) {
    Helper xev;
    xev.process.setStandardOutputFile(QProcess::nullDevice());
    xev.start(QStringLiteral("xev"), {"-root", "-event", "mouse"});
    pause(500);
    const qint64 theirs = xev.process.processId();
    const ThreadTimes ours0 = threadTimes(ours);
    const double theirs0 = processCpuMs(theirs);
    const auto start = Steady::now();
    for (int tick = 0; Steady::now() < start + std::chrono::seconds(seconds); ++tick) {
        const double angle = tick * 0.05;
        hand.moveTo(960 + int(300 * std::cos(angle)), 640 + int(300 * std::sin(angle)));
        if (tick % 100 == 0) {
            hand.button(true);
            hand.button(false);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    pause(300);
    const std::map<std::string, double> byName = threadCpuMs(ours0, threadTimes(ours));
    BusyMinute result{total(byName), processCpuMs(theirs) - theirs0, {}};
    for (const auto& [name, ms] : byName)
        if (ms >= 0.05) result.threads += "  " + name + " " + std::to_string(int(std::lround(ms))) + " ms";
    return result;
}

void printBusy(const char* label, int seconds, const BusyMinute& busy) {
    std::printf("%s %d s, pointer at 100 Hz, a click a second: pelmar %.1f ms, xev %.1f ms of processor time, "
                "ratio %.3f (goals <= 20 ms, <= 0.25)\n",
                label, seconds, busy.oursMs, busy.theirsMs, busy.theirsMs > 0 ? busy.oursMs / busy.theirsMs : -1.0);
    std::printf("    by thread (\"pelmar\": the main thread and our reader threads):%s\n", busy.threads.c_str());
}

// One file drag from the drag-source tool to the middle of the screen;
// `arrived` says when what is measured has come; the button comes up then.
template <class Arrived>
bool dragOnce(Hand& hand, Observer& observer, const std::string& source, const std::filesystem::path& file,
              Arrived arrived) {
    Helper tool;
    tool.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!tool.start(QString::fromStdString(source), {"200", "200", "files", QString::fromStdString(file.string())}))
        return false;
    while (!tool.process.readAllStandardOutput().contains("ready") && tool.process.waitForReadyRead(10000)) {
    }
    observer.reset();
    hand.moveTo(260, 260);
    pause(50);
    hand.button(true);
    pause(40);
    hand.glide(260, 260, 300, 300, 4);
    hand.glide(300, 300, 900, 600, 10);
    for (int i = 0; i < 500 && !arrived(); ++i) pause(10);
    hand.button(false);
    return true;
}

// The per-event hover test of the shelf: its outline for the state, then
// the hit, closed and open, at pointer positions around the tab.
double hoverTestMs() {
    namespace SG = pelmar::ShelfGeometry;
    const QSizeF bounds(560, 236);
    const QRectF resting = SG::restingRect(bounds, QSizeF(185, 24));
    SG::State closed, open;
    open.open = true;
    const int rounds = 20000;
    int inside = 0;
    const auto start = Steady::now();
    for (int i = 0; i < rounds; ++i) {
        const SG::State& state = i % 2 ? open : closed;
        const QPainterPath path = SG::flipped(SG::currentPath(bounds, resting, state), bounds.height());
        inside += pelmar::ShelfFrame::hovering(QPointF(150 + i % 300, i % 120), path, state.open);
    }
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    return inside >= 0 ? ms / rounds : -1;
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
    Tray tray(true);
    Hand hand;
    if (!hand.ok()) return 1;
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("bench"));
    const std::filesystem::path file = session.home / "report.txt";
    std::ofstream(file) << "report\n";
    const std::string source =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "drag_source").string();

    // The shelf: the tab at the top centre takes the drags.
    {
        session.writeDefaults("\"onboardingDone\": true");
        Helper pelmar;
        if (!pelmar.start(QString::fromStdString(pelmarBinary()), {})) return 1;
        for (int i = 0; i < 600 && askInstance(bus) != Answer::yes; ++i) pause(50);
        Window shelf = 0;
        for (int i = 0; i < 100 && !(shelf = windowNamed("^Shelf$")); ++i) pause(100);
        if (!shelf) {
            std::printf("no shelf\n");
            return 1;
        }
        Observer observer(0, shelf);
        if (!observer.ok()) return 1;
        const qint64 ours = pelmar.process.processId();
        pause(1000);
        printBusy("(s1) tab shown,", seconds, busyPointer(hand, ours, seconds));
        std::vector<double> latencies;
        for (int drag = 0; drag < 20; ++drag) {
            if (!dragOnce(hand, observer, source, file, [&] { return observer.ownerToPaint().has_value(); }))
                return 1;
            if (const auto ms = observer.ownerToPaint()) latencies.push_back(*ms);
            // Back to the tab before the next drag.
            for (int i = 0; i < 400 && observer.shelfWidth() == 560; ++i) pause(10);
            pause(300);
        }
        std::printf("(s2) drag start to the destination card's first picture, %zu of 20 drags: median %.1f ms, "
                    "p95 %.1f ms; X round trip %.3f ms (goal median <= 50 ms)\n",
                    latencies.size(), median(latencies), percentile(latencies, 0.95), Observer::roundTripMs());
        std::printf("(s3) hover test per pointer event: %.4f ms (goal <= 0.1 ms)\n", hoverTestMs());
    }

    // Without the shelf: the corner tile.
    session.writeDefaults("\"onboardingDone\": true, \"virtualNotch\": false");
    Helper pelmar;
    if (!pelmar.start(QString::fromStdString(pelmarBinary()), {})) return 1;
    for (int i = 0; i < 600 && askInstance(bus) != Answer::yes; ++i) pause(50);
    const Window tile = windowNamed("^Drop tile$");
    if (!tile) {
        std::printf("no drop tile\n");
        return 1;
    }
    Observer observer(tile);
    if (!observer.ok()) return 1;

    // What the program spends with nothing happening, for comparison.
    const qint64 ours = pelmar.process.processId();
    pause(1000);
    const ThreadTimes idle0 = threadTimes(ours);
    pause(10'000);
    std::printf("    idle: pelmar %.1f ms of processor time in 10 s\n", total(threadCpuMs(idle0, threadTimes(ours))));

    // (a) The pointer busy for a minute, no drags.
    printBusy("(a)", seconds, busyPointer(hand, ours, seconds));

    // (b) Drags of a file from another program.
    std::vector<double> latencies;
    for (int drag = 0; drag < 20; ++drag) {
        if (!dragOnce(hand, observer, source, file, [&] { return observer.ownerToMap().has_value(); })) return 1;
        if (const auto ms = observer.ownerToMap()) latencies.push_back(*ms);
        for (int i = 0; i < 300 && viewable(tile); ++i) pause(10);
    }
    std::printf("(b) drag start to the tile's map, %zu of 20 drags: median %.1f ms, p95 %.1f ms; X round trip "
                "%.3f ms (goal median <= 50 ms)\n",
                latencies.size(), median(latencies), percentile(latencies, 0.95), Observer::roundTripMs());
    return 0;
}
