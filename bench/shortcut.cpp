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
// pelmar (the tray instance and every front handed over) and scrot share the
// same two cores; the X server, trayer, the bus and this program get the
// others. Every road runs idle, then busy: a spinning loop on each of the
// other cores. CPU per capture: ours is the tray process's from the press
// until it is idle again (the card's first paint included; with the front's
// own when handed over), scrot's its rusage. File sizes: ours from the card-off
// road against scrot's of the same screen.
// Then an instance's resident size after 50 captures whose cards stay open,
// idle after them, idle once the cards are closed, and a minute after the
// last card closed, when the grabs' shared memory has gone back too.
// Goals, each against scrot in the same run: with the card <= 0.6x idle and
// <= 0.9x busy, without <= 0.5x and <= 0.8x, handed over <= 0.8x idle and
// busy; CPU per shortcut capture <= 1.0x; the file <= 1.0x on the desktop
// screen; 50 captures with cards open under 150 MB; idle within 30 MB of the
// start-up size.
// usage: bench_shortcut [rounds] [captures]; needs Xvfb and scrot. Captures
// 0 leaves the memory figures out. It runs on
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <tuple>
#include <signal.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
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

    // Waits for a new visible name; nothing when none came in time.
    std::optional<std::string> next(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (std::optional<std::string> name = read()) return name;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !waitReadable(fd_, int(left))) return std::nullopt;
        }
    }

private:
    // The last visible name that arrived.
    std::optional<std::string> read() {
        std::optional<std::string> named;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return named;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && event->name[0] != '.') named = std::string(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    int fd_ = -1;
};

// The two cores pelmar and scrot share, and the others: the X server, trayer,
// the bus, this program and the busy figure's spinning loops.
struct Cores {
    cpu_set_t pair{}, rest{};
    std::vector<int> pairList, restList;
    bool ok = false;

    // The last two CPUs this process may use, and the rest; not ok with
    // fewer than three, when nothing can be kept apart.
    static Cores split() {
        Cores cores;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cores;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        if (cpus.size() < 3) return cores;
        CPU_ZERO(&cores.pair);
        CPU_ZERO(&cores.rest);
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            const bool paired = i + 2 >= cpus.size();
            CPU_SET(cpus[i], paired ? &cores.pair : &cores.rest);
            (paired ? cores.pairList : cores.restList).push_back(cpus[i]);
        }
        cores.ok = true;
        return cores;
    }
};

Cores& cores() {
    static Cores split = Cores::split();
    return split;
}

// The CPU set a program started now gets: pelmar and scrot the pair, every
// other program the rest.
const cpu_set_t* paired() { return cores().ok ? &cores().pair : nullptr; }

// A started program, ended by its own pid.
class Child {
public:
    // `cpus`: the CPUs it may run on from its first instruction; else this
    // thread's.
    explicit Child(const std::vector<std::string>& args, const cpu_set_t* cpus = nullptr) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The child takes the affinity of the thread that spawns it.
        cpu_set_t own;
        const bool swap = cpus && sched_getaffinity(0, sizeof own, &own) == 0 &&
                          sched_setaffinity(0, sizeof *cpus, cpus) == 0;
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        if (swap) sched_setaffinity(0, sizeof own, &own);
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
        rusage usage{};
        if (::wait4(pid_, &status, 0, &usage) != pid_) return std::nullopt;
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        cpuMs_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        return status_;
    }

    // Milliseconds of CPU it used, once it has ended.
    double cpuMs() const { return cpuMs_; }

private:
    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool exited_ = false;
    int status_ = 0;
    double cpuMs_ = 0;
};

// A loop spinning at normal priority on each of the other cores while it
// lives: the machine busy, pelmar's and scrot's two cores aside.
class Spinners {
public:
    Spinners() {
        for (int cpu : cores().restList)
            threads_.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                setpriority(PRIO_PROCESS, 0, 0);  // as low as this process may go
                unsigned long long n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n * 6364136223846793005ULL + 1;
                sink_ += n;
            });
    }
    ~Spinners() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> sink_{0};
    std::vector<std::thread> threads_;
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

// Milliseconds of CPU the process has used, all its threads: to the
// nanosecond through its CPU clock, in ticks where that cannot be read.
double cpuMsOf(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0)
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    return double(cpuTicks(pid)) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

// Waits until the process has used no CPU to speak of for a while: the work
// after a capture (card, toast, listing) is done before the next turn.
void waitQuiet(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    double last = cpuMsOf(pid);
    int still = 0;
    while (still < 3 && Clock::now() < deadline) {
        pump(40);
        const double now = cpuMsOf(pid);
        still = now - last < 0.5 ? still + 1 : 0;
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
    Pelmar(QDBusConnection& bus) : bus_(bus), child_({pelmar::bench::pelmarBinary()}, paired()) {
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

// One turn: the milliseconds until the file, the CPU it took, the file's size.
struct Sample {
    double ms = 0, cpuMs = 0, bytes = 0;
};

struct Times {
    std::vector<Sample> shortcut, again, handOver, scrot;
};

double median(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.*field);
    return values.empty() ? 0 : median(values);
}

double sizeOf(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : double(size);
}

class Bench {
public:
    Bench(pelmar::bench::Session& session, Desk& desk, LibraryWatch& library)
        : session_(session), desk_(desk), library_(library) {}

    // One turn on one road, or nothing when it failed.
    std::optional<Sample> turn(Road road, const Pelmar& app) {
        library_.drain();
        Sample sample;
        if (road == Road::scrot) {
            const fs::path file = session_.home / "scrot" / ("shot-" + std::to_string(++scrots_) + ".png");
            const auto start = Clock::now();
            Child scrot({"scrot", file.string()}, paired());
            const std::optional<int> status = scrot.wait(20000);
            sample.ms = msSince(start);
            sample.cpuMs = scrot.cpuMs();
            sample.bytes = sizeOf(file);
            std::error_code ec;
            fs::remove(file, ec);
            if (status != 0) return std::nullopt;
            return sample;
        }
        const double cpuBefore = cpuMsOf(app.pid());
        std::optional<std::string> name;
        if (road == Road::shortcut) {
            const auto start = desk_.pressShortcut();
            name = library_.next(20000);
            sample.ms = msSince(start);
        } else {
            const auto start = Clock::now();
            Child second({pelmar::bench::pelmarBinary(), "--capture"}, paired());
            name = library_.next(20000);
            sample.ms = msSince(start);
            if (second.wait(20000) != 0) name.reset();
            sample.cpuMs = second.cpuMs();
        }
        waitQuiet(app.pid());
        sample.cpuMs += cpuMsOf(app.pid()) - cpuBefore;
        if (!name) return std::nullopt;
        sample.bytes = sizeOf(session_.library() / *name);
        return sample;
    }

    // Before a turn: what a user would see then. With cards, the card of the
    // capture before stays open and older ones are closed; without, the last
    // toast has gone.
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
                settle(app, cards);  // scrot too: both sides grab the same screen
                const std::optional<Sample> sample = turn(road, app);
                if (!sample) {
                    std::fprintf(stderr, "bench_shortcut: a %s turn failed\n",
                                 road == Road::scrot ? "scrot" : road == Road::shortcut ? "shortcut" : "hand-over");
                    return std::nullopt;
                }
                (road == Road::shortcut ? times.shortcut : road == Road::handOver ? times.handOver : times.scrot)
                    .push_back(*sample);
                if (road != Road::shortcut || cards) continue;
                // Once more at once, the toast of the capture before still up.
                const std::optional<Sample> again = turn(Road::shortcut, app);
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

// Idle and busy figures of one road, each against scrot's in the same pass.
struct Row {
    const char* what;
    const std::vector<Sample>* idle;
    const std::vector<Sample>* idleScrot;
    const std::vector<Sample>* busy;
    const std::vector<Sample>* busyScrot;
    double idleGoal, busyGoal;
    bool cpuGoal;  // CPU per capture held to scrot's
};

int goalsMissed = 0;

// "0.52 ok " or "0.71 NOT": the ratio and whether it meets the goal.
std::string verdict(double ratio, double goal) {
    const bool met = ratio <= goal;
    if (!met) ++goalsMissed;
    char text[32];
    std::snprintf(text, sizeof text, "%5.2f %-3s", ratio, met ? "ok" : "NOT");
    return text;
}

void printRow(const Row& row) {
    const double idle = median(*row.idle, &Sample::ms), idleScrot = median(*row.idleScrot, &Sample::ms);
    const double busy = median(*row.busy, &Sample::ms), busyScrot = median(*row.busyScrot, &Sample::ms);
    const double cpu = median(*row.idle, &Sample::cpuMs), cpuScrot = median(*row.idleScrot, &Sample::cpuMs);
    char cpuRatio[32];
    std::snprintf(cpuRatio, sizeof cpuRatio, "%5.2f    ", cpu / cpuScrot);
    std::printf("  %-26s %6.1f %6.1f %s<=%.1f  %6.1f %6.1f %s<=%.1f  %6.1f %6.1f %s%s\n", row.what, idle, idleScrot,
                verdict(idle / idleScrot, row.idleGoal).c_str(), row.idleGoal, busy, busyScrot,
                verdict(busy / busyScrot, row.busyGoal).c_str(), row.busyGoal, cpu, cpuScrot,
                row.cpuGoal ? verdict(cpu / cpuScrot, 1.0).c_str() : cpuRatio, row.cpuGoal ? "<=1.0" : "");
}

// "6,7": the CPUs in a list.
std::string cpuList(const std::vector<int>& cpus) {
    std::string text;
    for (int cpu : cpus) {
        if (!text.empty()) text += ',';
        text += std::to_string(cpu);
    }
    return text;
}

// The CPUs the process may run on, as the kernel lists them.
std::string allowedCpus(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 18));
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    // Everything this program starts, and its own threads, keep off the pair
    // of cores pelmar and scrot get.
    if (!cores().ok || sched_setaffinity(0, sizeof cores().rest, &cores().rest) != 0)
        std::fprintf(stderr, "bench_shortcut: fewer than three CPUs to use, nothing pinned and no busy figure\n");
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
    const int captures = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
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
    // By card on or off, picture, and busy.
    std::map<std::tuple<bool, int, bool>, Times> results;
    std::string pelmarCpus = "?";
    for (const bool cards : {true, false}) {
        session.writeDefaults(std::string("\"onboardingDone\": true, \"showsCaptureCard\": ") + (cards ? "true" : "false"));
        Pelmar pelmar(bus);
        if (!pelmar.answered()) {
            std::fprintf(stderr, "bench_shortcut: pelmar did not start\n");
            return 1;
        }
        pelmarCpus = allowedCpus(pelmar.pid());
        for (int p = 0; p < 2; ++p) {
            if (!backdrop.present(pictures[p].image)) {
                std::fprintf(stderr, "bench_shortcut: the picture was never shown\n");
                return 1;
            }
            for (const bool busy : {false, true}) {
                if (busy && !cores().ok) {
                    results[{cards, p, busy}] = results[{cards, p, false}];
                    continue;
                }
                std::optional<Spinners> spinners;
                if (busy) spinners.emplace();
                const std::optional<Times> times = bench.roads(pelmar, cards, rounds);
                if (!times) return 1;
                results[{cards, p, busy}] = *times;
            }
        }
    }

    std::printf("capture road through the tray application until the file is in the library, %dx%d, median of %d,\n"
                "taking turns with scrot (start to exit)%s; pelmar and scrot on CPUs %s (pelmar's: %s), the rest on %s;\n"
                "busy: a spinning loop on each of CPUs %s. Milliseconds, ours then scrot's; CPU per capture when idle\n",
                pelmar::bench::kScreenWidth, pelmar::bench::kScreenHeight, rounds,
                withTray ? ", trayer as the tray" : ", no system tray", cpuList(cores().pairList).c_str(),
                pelmarCpus.c_str(), cpuList(cores().restList).c_str(), cpuList(cores().restList).c_str());
    std::printf("  %-26s %-30s  %-30s  %s\n", "", "idle: ours  scrot  ratio  goal", "busy: ours  scrot  ratio  goal",
                "CPU: ours  scrot  ratio  goal");
    for (int p = 0; p < 2; ++p) {
        std::printf(" %s\n", pictures[p].name);
        const Times& on = results[{true, p, false}];
        const Times& off = results[{false, p, false}];
        const Times& onBusy = results[{true, p, true}];
        const Times& offBusy = results[{false, p, true}];
        printRow({"shortcut -> file, card on", &on.shortcut, &on.scrot, &onBusy.shortcut, &onBusy.scrot, 0.6, 0.9, true});
        printRow({"shortcut -> file, card off", &off.shortcut, &off.scrot, &offBusy.shortcut, &offBusy.scrot, 0.5, 0.8, true});
        printRow({"  again, toast showing", &off.again, &off.scrot, &offBusy.again, &offBusy.scrot, 0.5, 0.8, true});
        printRow({"handed over, card on", &on.handOver, &on.scrot, &onBusy.handOver, &onBusy.scrot, 0.8, 0.8, false});
        printRow({"handed over, card off", &off.handOver, &off.scrot, &offBusy.handOver, &offBusy.scrot, 0.8, 0.8, false});
        // The same screen on both sides: the card-off road leaves nothing of ours on it.
        const double ours = median(off.shortcut, &Sample::bytes), theirs = median(off.scrot, &Sample::bytes);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%5.2f", ours / theirs);
        // The goal is the realistic screen's; grain is the worst case.
        const std::string judged = p == 1 ? verdict(ours / theirs, 1.0) + "<=1.0" : ratio;
        std::printf("  %-26s %6.0f %6.0f %s  (KB)\n", "file size", ours / 1024, theirs / 1024, judged.c_str());
    }
    std::printf("  goals missed: %d\n", goalsMissed);
    std::fflush(stdout);  // the memory figures take minutes more

    // Memory: a fresh instance, captures whose cards all stay open.
    session.writeDefaults("\"onboardingDone\": true");
    if (captures > 0) {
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
