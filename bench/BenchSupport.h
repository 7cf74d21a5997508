// Helpers shared by the benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sched.h>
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

}  // namespace pelmar::bench
