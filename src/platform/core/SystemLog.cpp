/*
 * Sends each warning either to an installed sink or to syslog and standard error, with one lock
 * around the choice and the writing.
 */
#include "platform/core/SystemLog.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace pelmar::SystemLog {

namespace {

struct LogSink {
    std::mutex lock;
    std::function<void(const QString&)> sink;
};

LogSink& logSink() {
    static LogSink installed;
    return installed;
}

}  // namespace

void warn(const QString& line) {
    LogSink& installed = logSink();
    std::lock_guard guard(installed.lock);
    if (installed.sink) {
        // Called with the lock held, so a sink must not call warn or setSink.
        installed.sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    // Passed as an argument, so a percent sign in the line is not read as a format.
    syslog(LOG_WARNING, "%s", bytes.constData());
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

void setSink(std::function<void(const QString&)> sink) {
    LogSink& installed = logSink();
    std::lock_guard guard(installed.lock);
    installed.sink = std::move(sink);
}

}  // namespace pelmar::SystemLog
