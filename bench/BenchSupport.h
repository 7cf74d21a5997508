// Helpers shared by the benchmarks.
#pragma once

#include "platform/core/Modules.h"
#include "recording-model/core/RecordingSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <atomic>
#include <sched.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmar::bench {

// Pins the process (and the tools it starts) to the core it is running on, so
// both sides get the same single core. The core's number, or -1.
inline int pinToOneCore() {
    const int cpu = std::max(0, sched_getcpu());
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("sched_setaffinity");
        return -1;
    }
    return cpu;
}

// Points HOME and the XDG data, configuration and cache folders into `home`,
// so that a benchmark never touches the user's own files.
inline void useHome(const QString& home) {
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toLocal8Bit());
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds of one run of `work`, the median of `runs`; -1 when a run fails.
inline double timed(int runs, const std::function<bool()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!work()) return -1;
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// Runs the event loop until `done` holds (true) or `seconds` pass (false),
// sleeping between events: processEvents with a time limit never waits, and
// a main thread spinning on it takes a core from the work it waits for.
inline bool waitUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;  // wakes the wait below to look again
    tick.start(10);
    while (!done()) {
        if (timer.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One of ImageMagick's programs ("convert", "compare"): the distribution's
// own binary first, so a wrapper earlier in PATH does not skew the time.
inline QString imageMagickTool(const QString& name) {
    for (const QString& path : {"/usr/bin/" + name, "/usr/bin/" + name + "-im6.q16"})
        if (QFile::exists(path)) return path;
    return QStandardPaths::findExecutable(name);
}

inline QString imageMagick() {
    const QString found = imageMagickTool("convert");
    return found.isEmpty() ? QStandardPaths::findExecutable("magick") : found;
}

// The ffmpeg command's seconds on the wall clock (its messages go to our
// standard error), or -1 when it fails.
inline double ffmpegSeconds(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

// The alpha of `picture` as a grey picture, for the ffmpeg command's
// alphamerge. Qt converts an Alpha8 picture to Grayscale8 by its colour,
// which is black: the command would get a mask that hides everything.
inline QImage alphaAsGray(const QImage& picture) {
    const QImage alpha = picture.convertToFormat(QImage::Format_Alpha8);
    QImage gray(alpha.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < alpha.height(); ++y)
        std::memcpy(gray.scanLine(y), alpha.constScanLine(y), std::size_t(alpha.width()));
    return gray;
}

// The mean absolute difference of two pictures' colour channels, in levels
// of 255; 255 when their sizes differ.
inline double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int c = 0; c < x.width(); ++c)
            sum += std::abs(qRed(p[c]) - qRed(q[c])) + std::abs(qGreen(p[c]) - qGreen(q[c])) +
                   std::abs(qBlue(p[c]) - qBlue(q[c]));
    }
    return sum / (3.0 * double(x.width()) * double(x.height()));
}

// Pins the calling thread (and the threads and commands it starts later) to
// cores 0 to cores - 1. Safe between fork and exec.
inline bool pinThreadToFirstCores(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = 0; core < cores; ++core) CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Pins the whole process to cores 0 to cores - 1: every thread it already
// has too (a thread pool started earlier keeps its own mask, and the work it
// runs, an encoder's threads among it, would spread over the busy cores).
inline bool pinToFirstCores(int cores) {
    if (!pinThreadToFirstCores(cores)) return false;
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const pid_t id = pid_t(std::atoi(task.path().filename().c_str()));
        if (id > 0 && sched_setaffinity(id, sizeof set, &set) != 0 && errno != ESRCH) return false;  // ESRCH: it ended
    }
    return !ec;
}

// The online cores other than `kept`.
inline std::vector<int> otherCores(const std::vector<int>& kept) {
    std::vector<int> rest;
    for (int core = 0; core < int(sysconf(_SC_NPROCESSORS_ONLN)); ++core)
        if (std::find(kept.begin(), kept.end(), core) == kept.end()) rest.push_back(core);
    return rest;
}

// "0,1" for taskset.
inline QString coreList(const std::vector<int>& cores) {
    QStringList list;
    for (const int core : cores) list << QString::number(core);
    return list.join(',');
}

// An X server of the benchmark's own (Xvfb, 1920 x 1080) on `cores`, so that
// its processor time can be read; DISPLAY points to it once started. Ended
// with the object. Start it before the application object.
class OwnXServer {
public:
    explicit OwnXServer(const std::vector<int>& cores) {
        process_.start(QStringLiteral("taskset"),
                       {QStringLiteral("-c"), coreList(cores), QStringLiteral("Xvfb"), QStringLiteral("-displayfd"),
                        QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-noreset")});
        if (!process_.waitForStarted() || !process_.waitForReadyRead(20000)) return;
        const QByteArray number = process_.readAllStandardOutput().trimmed();
        if (number.isEmpty()) return;
        qputenv("DISPLAY", ":" + number);
        ready_ = true;
    }
    ~OwnXServer() {
        process_.kill();
        process_.waitForFinished();
    }
    bool ready() const { return ready_; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    bool ready_ = false;
};

// A 1080p take of `seconds` whose pointer wanders over the screen, sampled
// 20 times a second, with a click every 3 s.
inline RecordingSession wanderingPointerTake(double seconds) {
    RecordingSession s;
    s.duration = seconds;
    s.screenSize = {1920, 1080};
    for (int i = 0; i <= int(seconds * 20); ++i) {
        const double t = i / 20.0;
        s.cursor.append({t, {0.5 + 0.3 * std::sin(t * 0.7), 0.5 + 0.25 * std::cos(t * 0.9)}, i % 60 == 30, false});
    }
    return s;
}

// For the renderer's benchmarks: loads the media modules built beside this
// program's folder and makes an empty "Take.pelmarproj" in `dir`.
inline std::filesystem::path emptyPackage(const QTemporaryDir& dir) {
    Modules::addFolder(std::filesystem::canonical("/proc/self/exe").parent_path().parent_path());
    const std::filesystem::path package = std::filesystem::path(dir.path().toStdString()) / "Take.pelmarproj";
    std::filesystem::create_directories(package);
    return package;
}

// Runs the event loop for a while, idle between events.
inline void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done`, looking every `pollMs` milliseconds.
template <class Done>
bool waitFor(Done done, double seconds = 60, int pollMs = 1) {
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || t.elapsed() > seconds * 1000) loop.quit();
    });
    poll.start(pollMs);
    if (!done()) loop.exec();
    return done();
}

// Keeps the given cores busy while it lives: one shell spinning on each, so
// a benchmark sees a loaded machine as a user with other work would. Each
// runs in a session of its own: in the benchmark's, the scheduler would
// count the spinners as the benchmark's own load and give the measured
// threads on their cores a small share of a core.
class BusyCores {
public:
    explicit BusyCores(const std::vector<int>& cores) {
        for (int core : cores) {
            auto* p = new QProcess;
            // A benchmark killed before it ends must not leave its loops spinning.
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            p->start(QStringLiteral("setsid"), {QStringLiteral("taskset"), QStringLiteral("-c"), QString::number(core), QStringLiteral("sh"),
                                                 QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            spinners_.push_back(p);
        }
    }
    ~BusyCores() {
        for (QProcess* p : spinners_) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    std::size_t count() const { return spinners_.size(); }

private:
    std::vector<QProcess*> spinners_;
};

// The one-minute load average, as the figures' context.
inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Runs two sides `runs` times each, alternating which goes first, so a
// change of the machine's load meanwhile falls on both alike.
template <class Ours, class Theirs>
void alternate(int runs, Ours ours, Theirs theirs) {
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
    }
}

}  // namespace pelmar::bench
