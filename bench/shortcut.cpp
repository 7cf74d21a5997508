// The capture road as users walk it, through the real `pelmar` tray
// application, taking turns with scrot in one run on the grainy screen and on
// a realistic desktop:
//   - the shortcut (Ctrl+Shift+9 pressed through XTest) until the file is in
//     the library, with the capture card on (the default; the card of the
//     capture before stays open) and off ("showsCaptureCard" false);
//   - without the card, the shortcut again while the last "Saved" toast is
//     still showing, as in a burst of captures;
//   - `pelmar --capture` handed over to the running instance until the file;
//   - scrot from start to exit.
// Then an instance's resident size after 50 captures whose cards stay open,
// idle after them, idle once the cards are closed, and a minute after the
// last card closed, when the grabs' shared memory has gone back too.
// Goals: shortcut with the card <= 0.6x scrot, without <= 0.5x; handed over
// <= 0.8x; 50 captures with cards open under 150 MB; idle within 30 MB of
// the start-up size.
// usage: bench_shortcut [rounds] [captures]; needs Xvfb and scrot. It runs on
// an X server of its own, since it presses keys, and starts trayer there as
// the system tray when trayer is installed. PELMAR_BINARY overrides the
// pelmar binary next to this build tree's bench folder.
#include "BenchSupport.h"
#include "Pictures.h"
#include "Session.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pelmar::bench::median;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Runs the event loop until `fd` is readable (true) or the time is up, so that
// the backdrop repaints whatever pelmar's windows uncover meanwhile.
bool waitReadable(int fd, int timeoutMs) {
    QEventLoop loop;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] { loop.exit(0); });
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// New names in the library folder: files appear there only whole, flushed
// and named at once.
class LibraryWatch {
public:
    explicit LibraryWatch(const fs::path& folder) {
        fs::create_directories(folder);
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~LibraryWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Forgets what arrived so far.
    void drain() { read(); }

    // Waits for a new visible name; false when none came in time.
    bool next(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (read() > 0) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !waitReadable(fd_, int(left))) return false;
        }
    }

private:
    int read() {
        int named = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return named;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && event->name[0] != '.') ++named;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    int fd_ = -1;
};

// A started program, ended by its own pid.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        if (pid_ > 0) pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            wait(10000);
            if (!exited_) {
                ::kill(pid_, SIGKILL);
                wait(10000);
            }
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0 && pidfd_ >= 0; }

    // Waits for the end; the exit status, or nothing when it is still running.
    std::optional<int> wait(int timeoutMs) {
        if (exited_) return status_;
        if (!started() || !waitReadable(pidfd_, timeoutMs)) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// CPU ticks the process has used, all its threads.
long long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Waits until the process has used no CPU for a while: the work after a
// capture (card, toast, listing) is done before the next turn.
void waitQuiet(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    long long last = cpuTicks(pid);
    int still = 0;
    while (still < 3 && Clock::now() < deadline) {
        pump(40);
        const long long now = cpuTicks(pid);
        still = now == last ? still + 1 : 0;
        last = now;
    }
}

double statusMb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The keyboard and the windows, seen from outside as a user's X server sees them.
class Desk {
public:
    Desk() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
        tray_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
    }
    ~Desk() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    bool hasTray() const { return XGetSelectionOwner(dpy_, tray_) != None; }

    // Presses Ctrl+Shift+9; the time starts with the 9 going down.
    Clock::time_point pressShortcut() {
        const KeyCode ctrl = code(XK_Control_L), shift = code(XK_Shift_L), nine = code(XK_9);
        XTestFakeKeyEvent(dpy_, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
        XSync(dpy_, False);
        const auto start = Clock::now();
        XTestFakeKeyEvent(dpy_, nine, True, CurrentTime);
        XFlush(dpy_);
        XTestFakeKeyEvent(dpy_, nine, False, CurrentTime);
        XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
        XTestFakeKeyEvent(dpy_, ctrl, False, CurrentTime);
        XFlush(dpy_);
        return start;
    }

    // The viewable windows of `owner` (by _NET_WM_PID) that can show
    // something, bottom to top, with their names.
    std::vector<std::pair<Window, std::string>> windowsOf(pid_t owner) {
        std::vector<std::pair<Window, std::string>> found;
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly)
                continue;
            if (ownerOf(children[i]) != owner) continue;
            char* name = nullptr;
            std::string text;
            if (XFetchName(dpy_, children[i], &name) && name) text = name;
            if (name) XFree(name);
            found.emplace_back(children[i], text);
        }
        if (children) XFree(children);
        return found;
    }

    std::vector<Window> cardsOf(pid_t owner) {
        std::vector<Window> cards;
        for (const auto& [window, name] : windowsOf(owner))
            if (name == "Capture") cards.push_back(window);
        return cards;
    }

    // Closes a card as a user does: Escape with the card in focus.
    bool closeCard(Window card) {
        XSetInputFocus(dpy_, card, RevertToPointerRoot, CurrentTime);
        XSync(dpy_, False);
        pump(30);
        const KeyCode escape = code(XK_Escape);
        XTestFakeKeyEvent(dpy_, escape, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, escape, False, CurrentTime);
        XFlush(dpy_);
        for (int i = 0; i < 100; ++i) {
            pump(20);
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy_, card, &a) || a.map_state != IsViewable) return true;
        }
        return false;
    }

private:
    KeyCode code(KeySym sym) { return XKeysymToKeycode(dpy_, sym); }

    pid_t ownerOf(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t owner = 0;
        if (XGetWindowProperty(dpy_, window, pid_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            type == XA_CARDINAL && format == 32 && items == 1)
            owner = pid_t(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return owner;
    }

    Display* dpy_;
    Atom pid_ = None, tray_ = None;
};

// One running tray application in the session's home.
class Pelmar {
public:
    Pelmar(QDBusConnection& bus) : bus_(bus), child_({pelmar::bench::pelmarBinary()}) {
        const auto began = Clock::now();
        while (child_.started() && msSince(began) < 30000) {
            const pelmar::bench::Answer answer = pelmar::bench::askInstance(bus_);
            if (answer == pelmar::bench::Answer::yes) {
                answered_ = true;
                break;
            }
            if (answer == pelmar::bench::Answer::none) break;
            pump(5);
        }
        if (answered_) waitQuiet(pid());
    }
    ~Pelmar() {
        ::kill(pid(), SIGTERM);
        child_.wait(10000);
        // The next instance must not find this one's name still owned.
        for (int i = 0; i < 5000 && bus_.interface()->isServiceRegistered(QStringLiteral("org.pelmar.Pelmar")).value(); ++i)
            pump(1);
    }
    bool answered() const { return answered_; }
    pid_t pid() const { return child_.pid(); }

private:
    QDBusConnection& bus_;
    Child child_;
    bool answered_ = false;
};

// An Xvfb of our own, 1920x1080, as DISPLAY for us and what we start: the
// keys pressed reach no one else's programs.
class OwnDisplay {
public:
    OwnDisplay() {
        if (!server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                                    "+extension", "XTEST", "+extension", "RANDR"}))
            return;
        QProcess& out = server_.process;
        for (int i = 0; i < 200 && !out.canReadLine(); ++i) out.waitForReadyRead(100);
        const QByteArray number = out.readLine().trimmed();
        if (number.isEmpty()) return;
        ::setenv("DISPLAY", (":" + number).constData(), 1);
        ok_ = true;
    }
    bool ok() const { return ok_; }

private:
    pelmar::bench::Helper server_;
    bool ok_ = false;
};

enum class Road { shortcut, handOver, scrot };

struct Times {
    std::vector<double> shortcut, again, handOver, scrot;
};

class Bench {
public:
    Bench(pelmar::bench::Session& session, Desk& desk, LibraryWatch& library)
        : session_(session), desk_(desk), library_(library) {}

    // One turn on one road: milliseconds, or nothing when it failed.
    std::optional<double> turn(Road road, const Pelmar& app) {
        library_.drain();
        if (road == Road::scrot) {
            const std::string file = (session_.home / "scrot" / ("shot-" + std::to_string(++scrots_) + ".png")).string();
            const auto start = Clock::now();
            Child scrot({"scrot", file});
            const std::optional<int> status = scrot.wait(20000);
            const double ms = msSince(start);
            std::error_code ec;
            fs::remove(file, ec);
            if (status != 0) return std::nullopt;
            return ms;
        }
        std::optional<double> ms;
        if (road == Road::shortcut) {
            const auto start = desk_.pressShortcut();
            if (library_.next(20000)) ms = msSince(start);
        } else {
            const auto start = Clock::now();
            Child second({pelmar::bench::pelmarBinary(), "--capture"});
            if (library_.next(20000)) ms = msSince(start);
            if (second.wait(20000) != 0) ms.reset();
        }
        waitQuiet(app.pid());
        return ms;
    }

    // Before a turn of pelmar's: what a user would see then. With cards, the
    // card of the capture before stays open and older ones are closed;
    // without, the last toast has gone.
    void settle(const Pelmar& app, bool cards) {
        if (cards) {
            std::vector<Window> open = desk_.cardsOf(app.pid());
            for (std::size_t i = 0; i + 1 < open.size(); ++i) desk_.closeCard(open[i]);
        } else {
            for (int i = 0; i < 400 && !desk_.windowsOf(app.pid()).empty(); ++i) pump(10);
        }
        waitQuiet(app.pid());
    }

    // Rounds of the three roads, each round in another order.
    std::optional<Times> roads(const Pelmar& app, bool cards, int rounds) {
        Times times;
        // Warm-up, not counted; with cards it leaves the first one open.
        if (!turn(Road::shortcut, app)) return std::nullopt;
        constexpr std::array<Road, 3> order{Road::shortcut, Road::handOver, Road::scrot};
        for (int i = 0; i < rounds; ++i) {
            for (int k = 0; k < 3; ++k) {
                const Road road = order[std::size_t(i + k) % 3];
                if (road != Road::scrot) settle(app, cards);
                const std::optional<double> ms = turn(road, app);
                if (!ms) {
                    std::fprintf(stderr, "bench_shortcut: a %s turn failed\n",
                                 road == Road::scrot ? "scrot" : road == Road::shortcut ? "shortcut" : "hand-over");
                    return std::nullopt;
                }
                (road == Road::shortcut ? times.shortcut : road == Road::handOver ? times.handOver : times.scrot)
                    .push_back(*ms);
                if (road != Road::shortcut || cards) continue;
                // Once more at once, the toast of the capture before still up.
                const std::optional<double> again = turn(Road::shortcut, app);
                if (!again) {
                    std::fprintf(stderr, "bench_shortcut: a shortcut turn with the toast showing failed\n");
                    return std::nullopt;
                }
                times.again.push_back(*again);
            }
        }
        return times;
    }

private:
    pelmar::bench::Session& session_;
    Desk& desk_;
    LibraryWatch& library_;
    int scrots_ = 0;
};

void printRow(const char* what, const std::vector<double>& ours, const std::vector<double>& scrot, double goal) {
    const double ratio = median(ours) / median(scrot);
    std::printf("  %-27s %6.1f ms   scrot %6.1f ms   ratio %.2f  (goal <= %.2f) %s\n", what, median(ours),
                median(scrot), ratio, goal, ratio <= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const OwnDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "bench_shortcut: could not start Xvfb\n");
        return 1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("scrot")).isEmpty()) {
        std::fprintf(stderr, "bench_shortcut: scrot is not installed\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int captures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const std::string loadBefore = loadAverage();

    pelmar::bench::Session session("shortcut");
    if (!session.ok()) {
        std::fprintf(stderr, "bench_shortcut: no private home or session bus\n");
        return 1;
    }
    fs::create_directories(session.home / "scrot");
    QApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("bench"));
    Desk desk;
    LibraryWatch library(session.library());
    if (!desk.ok() || !library.ok()) {
        std::fprintf(stderr, "bench_shortcut: no X connection or no library watch\n");
        return 1;
    }
    const pelmar::bench::Tray tray(!desk.hasTray());
    for (int i = 0; i < 500 && tray.running() && !desk.hasTray(); ++i) pump(10);
    const bool withTray = desk.hasTray();

    pelmar::bench::Backdrop backdrop;
    struct Picture {
        const char* name;
        QImage image;
    };
    const Picture pictures[] = {{"grainy screen", pelmar::bench::grainyScreen()},
                                {"desktop screen", pelmar::bench::desktopScreen()}};
    Bench bench(session, desk, library);
    std::map<std::pair<bool, int>, Times> results;
    for (const bool cards : {true, false}) {
        session.writeDefaults(std::string("\"onboardingDone\": true, \"showsCaptureCard\": ") + (cards ? "true" : "false"));
        Pelmar pelmar(bus);
        if (!pelmar.answered()) {
            std::fprintf(stderr, "bench_shortcut: pelmar did not start\n");
            return 1;
        }
        for (int p = 0; p < 2; ++p) {
            if (!backdrop.present(pictures[p].image)) {
                std::fprintf(stderr, "bench_shortcut: the picture was never shown\n");
                return 1;
            }
            const std::optional<Times> times = bench.roads(pelmar, cards, rounds);
            if (!times) return 1;
            results[{cards, p}] = *times;
        }
    }

    std::printf("capture road through the tray application until the file is in the library, %dx%d, median of %d,\n"
                "taking turns with scrot (start to exit)%s\n",
                pelmar::bench::kScreenWidth, pelmar::bench::kScreenHeight, rounds,
                withTray ? ", trayer as the tray" : ", no system tray");
    for (int p = 0; p < 2; ++p) {
        std::printf(" %s\n", pictures[p].name);
        const Times& on = results[{true, p}];
        const Times& off = results[{false, p}];
        printRow("shortcut -> file, card on", on.shortcut, on.scrot, 0.6);
        printRow("shortcut -> file, card off", off.shortcut, off.scrot, 0.5);
        printRow("  again, toast showing", off.again, off.scrot, 0.5);
        printRow("handed over, card on", on.handOver, on.scrot, 0.8);
        printRow("handed over, card off", off.handOver, off.scrot, 0.8);
    }

    // Memory: a fresh instance, captures whose cards all stay open.
    session.writeDefaults("\"onboardingDone\": true");
    {
        Pelmar pelmar(bus);
        if (!pelmar.answered()) {
            std::fprintf(stderr, "bench_shortcut: pelmar did not start\n");
            return 1;
        }
        backdrop.present(pictures[1].image);
        pump(2000);
        const double startSize = statusMb(pelmar.pid(), "VmRSS");
        std::vector<double> times;
        for (int i = 0; i < captures; ++i) {
            library.drain();
            const auto start = desk.pressShortcut();
            if (!library.next(20000)) {
                std::fprintf(stderr, "bench_shortcut: capture %d of %d never arrived\n", i + 1, captures);
                return 1;
            }
            times.push_back(msSince(start));
            waitQuiet(pelmar.pid());
        }
        const double afterSize = statusMb(pelmar.pid(), "VmRSS");
        const std::size_t open = desk.cardsOf(pelmar.pid()).size();
        pump(5000);
        const double idleSize = statusMb(pelmar.pid(), "VmRSS");
        int closed = 0;
        for (Window card : desk.cardsOf(pelmar.pid())) closed += desk.closeCard(card);
        waitQuiet(pelmar.pid());
        const auto closedAt = Clock::now();
        pump(5000);
        const double closedSize = statusMb(pelmar.pid(), "VmRSS");
        // Grabs keep their shared memory for a minute after the last large
        // piece of work, here the last card closed.
        pump(std::max(0, 62000 - int(msSince(closedAt))));
        const double restedSize = statusMb(pelmar.pid(), "VmRSS");
        const double peak = statusMb(pelmar.pid(), "VmHWM");
        const auto firstFive = std::vector<double>(times.begin(), times.begin() + std::min<std::size_t>(5, times.size()));
        const auto lastFive = std::vector<double>(times.end() - std::min<std::size_t>(5, times.size()), times.end());
        std::printf("memory of the tray application, %d shortcut captures on the desktop screen, cards left open\n",
                    captures);
        std::printf("  start-up                   %7.1f MB\n", startSize);
        std::printf("  after the captures         %7.1f MB   %zu cards open  (goal < 150 MB) %s\n", afterSize, open,
                    afterSize < 150 ? "met" : "NOT met");
        std::printf("  idle 5 s, cards open       %7.1f MB   %+.1f MB against start-up, ratio %.2f  (goal within 30 MB) %s\n",
                    idleSize, idleSize - startSize, idleSize / startSize, idleSize - startSize <= 30 ? "met" : "NOT met");
        std::printf("  idle 5 s, %2d cards closed  %7.1f MB   %+.1f MB against start-up, ratio %.2f\n", closed, closedSize,
                    closedSize - startSize, closedSize / startSize);
        std::printf("  a minute after closing     %7.1f MB   %+.1f MB against start-up, ratio %.2f\n", restedSize,
                    restedSize - startSize, restedSize / startSize);
        std::printf("  peak                       %7.1f MB\n", peak);
        std::printf("  shortcut -> file, first 5 %.1f ms, last 5 %.1f ms (medians)\n", median(firstFive), median(lastFive));
    }
    std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
    return 0;
}
