// Opening the settings window from outside: `pelmar --settings` handed to a
// running instance until the window's first frame reaches the X server
// (XDamage), cold (the window's first opening) and warm (opened again after
// closing), against `zenity --info` from its start to its first frame: no
// settings tool does this job, a plain dialog is the floor a user knows.
// Goal: at most 1.0x zenity. Then the frames of a pane switch, painted in
// this process: goal no frame over 16 ms (run it on two cores: taskset -c 0,1).
#include "design/core/Typeface.h"
#include "settings/SettingsView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Watches the X server from a connection of its own: windows mapped on the
// root and drawing anywhere on screen.
class ServerWatch {
public:
    ServerWatch() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_ || !XDamageQueryExtension(dpy_, &damageEvent_, &damageError_)) {
            std::fprintf(stderr, "settings_open: needs an X display with XDamage\n");
            std::exit(1);
        }
        root_ = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        damage_ = XDamageCreate(dpy_, root_, XDamageReportRawRectangles);
        XSync(dpy_, False);
    }
    ~ServerWatch() {
        XDamageDestroy(dpy_, damage_);
        XCloseDisplay(dpy_);
    }

    void drain() {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
        }
    }

    // Waits for a new top-level window at least 100 x 100 (named `title`
    // when given) to be mapped and then drawn on; returns when the drawing
    // was seen and the window.
    std::optional<std::pair<Clock::time_point, Window>> firstFrame(const char* title, std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        std::optional<Window> mapped;
        XRectangle area{};
        while (Clock::now() < end) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == MapNotify && !mapped && e.xmap.event == root_) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(dpy_, e.xmap.window, &a) && a.width >= 100 && a.height >= 100 &&
                        (!title || nameOf(e.xmap.window) == title)) {
                        mapped = e.xmap.window;
                        area = {short(a.x), short(a.y), ushort(a.width), ushort(a.height)};
                    }
                } else if (e.type == damageEvent_ + XDamageNotify && mapped) {
                    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                    if (d.area.x < area.x + area.width && area.x < d.area.x + d.area.width &&
                        d.area.y < area.y + area.height && area.y < d.area.y + d.area.height)
                        return std::pair{Clock::now(), *mapped};
                }
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 5);
        }
        return std::nullopt;
    }

    // Asks the window to close, as its close button would.
    void close(Window window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, window, False, NoEventMask, &e);
        XSync(dpy_, False);
    }

    bool waitUnmapped(Window window, std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == UnmapNotify && e.xunmap.window == window)
                    return true;
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 5);
        }
        return false;
    }

private:
    std::string nameOf(Window window) {
        char* name = nullptr;
        std::string text;
        if (XFetchName(dpy_, window, &name) && name)
            text = name;
        if (name)
            XFree(name);
        if (text.empty()) {
            // Qt sets _NET_WM_NAME in UTF-8.
            XTextProperty property;
            if (XGetTextProperty(dpy_, window, &property, XInternAtom(dpy_, "_NET_WM_NAME", False)) && property.value) {
                text = reinterpret_cast<const char*>(property.value);
                XFree(property.value);
            }
        }
        return text;
    }

    Display* dpy_;
    Window root_;
    Damage damage_;
    int damageEvent_ = 0, damageError_ = 0;
};

bool runQuietly(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

struct Handover {
    std::vector<double> cold, warm;
};

// One running instance per cold opening, then warm openings of the same.
Handover measureHandover(const QString& pelmar, int instances, int warmRuns) {
    Handover result;
    ServerWatch watch;
    for (int i = 0; i < instances; ++i) {
        QTemporaryDir home;
        const fs::path config = fs::path(home.path().toStdString()) / ".config/pelmar";
        fs::create_directories(config);
        FILE* f = std::fopen((config / "defaults.json").c_str(), "w");
        std::fputs("{\"onboardingDone\": true}", f);
        std::fclose(f);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        QProcess tray;
        tray.setProcessEnvironment(env);
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(pelmar, {});
        // Running once its name is on the bus.
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QElapsedTimer waited;
        waited.start();
        while (!bus->isServiceRegistered(QStringLiteral("org.pelmar.Pelmar")) && waited.elapsed() < 20000)
            QThread::msleep(20);
        QThread::msleep(300);  // start-up settles
        for (int run = 0; run <= warmRuns; ++run) {
            watch.drain();
            const auto start = Clock::now();
            if (!runQuietly(pelmar, {"--settings"}, env)) {
                std::fprintf(stderr, "settings_open: the handover failed\n");
                std::exit(1);
            }
            const auto frame = watch.firstFrame("pelmar Settings", std::chrono::seconds(20));
            if (!frame) {
                std::fprintf(stderr, "settings_open: no settings window appeared\n");
                std::exit(1);
            }
            (run == 0 ? result.cold : result.warm).push_back(ms(frame->first - start));
            watch.close(frame->second);
            watch.waitUnmapped(frame->second, std::chrono::seconds(10));
            QThread::msleep(100);
        }
        tray.terminate();
        if (!tray.waitForFinished(5000)) {
            tray.kill();
            tray.waitForFinished(5000);
        }
    }
    return result;
}

std::vector<double> measureZenity(int runs) {
    std::vector<double> times;
    ServerWatch watch;
    for (int run = 0; run <= runs; ++run) {
        watch.drain();
        QProcess zenity;
        zenity.setProcessChannelMode(QProcess::MergedChannels);
        const auto start = Clock::now();
        zenity.start(QStringLiteral("zenity"), {"--info", "--text=Settings"});
        if (!zenity.waitForStarted(10000)) {
            std::fprintf(stderr, "settings_open: zenity did not start (apt-get install zenity)\n");
            std::exit(1);
        }
        const auto frame = watch.firstFrame(nullptr, std::chrono::seconds(20));
        if (frame && run > 0)  // the first run warms the disk cache
            times.push_back(ms(frame->first - start));
        zenity.kill();
        zenity.waitForFinished(5000);
        QThread::msleep(100);
    }
    return times;
}

// Times the handling of every repaint of one window.
class TimingApp : public QApplication {
public:
    using QApplication::QApplication;
    // The window and its widget: which of the two receives the repaint
    // request depends on the platform.
    std::vector<const QObject*> targets;
    std::vector<double> frames;
    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest ||
            std::find(targets.begin(), targets.end(), receiver) == targets.end())
            return QApplication::notify(receiver, event);
        const auto start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        frames.push_back(ms(Clock::now() - start));
        return handled;
    }
};

struct Switching {
    double longestFrame = 0;
    double longestFirst = 0;  // the first frame, which takes the new pane's picture
    std::vector<double> all;
    double longestStart = 0;  // the click's work plus the first frame
    int frames = 0;
};

Switching measureSwitching(TimingApp& app) {
    using pelmar::Settings::Pane;
    pelmar::SettingsView view(Pane::general);
    view.setWindowTitle(QStringLiteral("switching"));
    view.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 20);
    app.targets = {view.windowHandle(), &view};
    Switching result;
    const Pane order[] = {Pane::shortcuts, Pane::compression, Pane::library, Pane::about, Pane::general};
    for (int round = 0; round < 3; ++round) {
        for (Pane pane : order) {
            app.frames.clear();
            const auto start = Clock::now();
            view.choose(pane);
            const double click = ms(Clock::now() - start);
            while (view.isSwitching())
                app.processEvents(QEventLoop::AllEvents, 5);
            app.processEvents();
            if (app.frames.empty())
                continue;
            result.longestStart = std::max(result.longestStart, click + app.frames.front());
            result.longestFrame = std::max(result.longestFrame, *std::max_element(app.frames.begin(), app.frames.end()));
            result.longestFirst = std::max(result.longestFirst, app.frames.front());
            result.all.insert(result.all.end(), app.frames.begin(), app.frames.end());
            result.frames += int(app.frames.size());
        }
    }
    app.targets.clear();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // The handover needs a session bus; start one of our own when there is none.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("PELMAR_BENCH_IN_BUS")) {
        setenv("PELMAR_BENCH_IN_BUS", "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    TimingApp app(argc, argv);
    pelmar::Typeface::registerFonts();
    const fs::path self = fs::canonical("/proc/self/exe");
    const QString pelmar = QString::fromStdString((self.parent_path().parent_path() / "pelmar").string());
    if (!fs::exists(pelmar.toStdString())) {
        std::fprintf(stderr, "settings_open: %s is missing\n", qPrintable(pelmar));
        return 1;
    }

    const Handover handover = measureHandover(pelmar, 3, 6);
    const std::vector<double> zenity = measureZenity(6);
    const double cold = median(handover.cold), warm = median(handover.warm), floor = median(zenity);
    std::printf("settings_open: pelmar --settings to first frame, cold %.1f ms, warm %.1f ms; "
                "zenity --info %.1f ms\n", cold, warm, floor);
    std::printf("settings_open: ratio cold %.2fx, warm %.2fx zenity (goal <= 1.0x)\n", cold / floor, warm / floor);

    const Switching switching = measureSwitching(app);
    std::printf("settings_open: pane switch, %d frames, median %.1f ms, longest %.1f ms (goal <= 16), first frames "
                "at most %.1f ms, click to first frame at most %.1f ms\n",
                switching.frames, median(switching.all), switching.longestFrame, switching.longestFirst,
                switching.longestStart);
    return 0;
}
