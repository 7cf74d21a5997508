/*
 * Carries the reason for a failed compression from the compressor to its caller, and words the
 * common failures. The note lives in a slot of the current thread, so noteFailure and
 * takeNotedFailure must run on the same thread to meet.
 */
#include "compress/core/CompressionFailure.h"

#include "compress/core/Scratch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pelmar::Capture {

namespace {

std::optional<QString>& notedFailure() {
    thread_local std::optional<QString> why;
    return why;
}

QString quotedName(const std::filesystem::path& file) {
    return QStringLiteral("“%1”").arg(QString::fromStdString(file.filename().string()));
}

}  // namespace

// A later note replaces an earlier one that was not taken.
void noteFailure(const QString& why) { notedFailure() = why; }

// Taking empties the slot, so the next compression on this thread cannot report an old reason.
std::optional<QString> takeNotedFailure() { return std::exchange(notedFailure(), std::nullopt); }

std::optional<QString> obstacle(const std::filesystem::path& file) {
    if (const std::optional<std::string> problem = scratchProblem()) return QString::fromStdString(*problem);
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("%1 cannot be read (%2)").arg(quotedName(file), QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return std::nullopt;
}

QString damagedFailure(const std::filesystem::path& file) { return quotedName(file) + QStringLiteral(" is damaged"); }

QString memoryFailure() { return QStringLiteral("there is not enough memory"); }

QString replaceFailure(const std::filesystem::path& file) {
    return quotedName(file) + QStringLiteral(" could not be replaced");
}

}  // namespace pelmar::Capture
