/*
 * Turns opening at login on and off by writing or deleting a desktop file in the user's autostart
 * folder. set() finds the launcher and shows failures, while apply() does the work and returns the
 * error. Enabling builds the text with entryText(), which quotes the path, and hands it to
 * writeAtomically(). No setting is kept in memory: the presence of the file is the setting, so
 * isEnabled() asks the disk each time.
 */
#include "shell/LoginItem.h"

#include "platform/core/Folders.h"
#include "shell/core/Launch.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pelmar {

// With the detail "Permission denied" a failed write reads "The autostart entry could not be
// written: Permission denied."; without a detail the sentence ends after "written".
QString loginItemErrorText(const LoginItemError& error) {
    const QString what = error.kind == LoginItemError::Kind::writeFailed
                             ? QStringLiteral("The autostart entry could not be written")
                             : QStringLiteral("The autostart entry could not be removed");
    return error.detail.isEmpty() ? what + QLatin1Char('.') : what + QStringLiteral(": ") + error.detail + QLatin1Char('.');
}

namespace LoginItem {

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Writes `bytes` to a hidden sibling, syncs it and renames it over `path`.
std::expected<void, LoginItemError> writeAtomically(const std::filesystem::path& path, const QByteArray& bytes) {
    const auto fail = [](int error) {
        return std::unexpected(LoginItemError{LoginItemError::Kind::writeFailed, systemReason(error)});
    };
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(ec.value());
    // In the target's own folder, because rename cannot cross file systems.
    const std::filesystem::path temporary = path.parent_path() / ('.' + path.filename().string() + ".XXXXXX");
    // A mutable copy, since mkstemp overwrites the X's in place with the name it chose.
    std::string name = temporary.string();
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return fail(errno);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take fewer bytes than asked, so the loop advances by what was taken; an
    // interrupting signal only means trying again.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Saved before close and unlink, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(name.c_str());
            return fail(error);
        }
        data += written;
        left -= written;
    }
    // mkstemp gives access to the owner alone, hence the mode change. Syncing before the rename
    // keeps a crash from leaving the final name on incomplete data.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        return fail(error);
    }
    ::close(fd);
    if (std::rename(name.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        return fail(error);
    }
    return {};
}

std::expected<void, LoginItemError> removeEntry() {
    // An entry that is already gone counts as removed, so unregistering twice succeeds.
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT)
        return std::unexpected(LoginItemError{LoginItemError::Kind::removeFailed, systemReason(errno)});
    return {};
}

// Control characters and DEL force quotes besides the listed characters; a percent sign does not,
// as the second pass of quoteExecArgument() handles it.
bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

}  // namespace

std::filesystem::path entryPath() { return Folders::config() / "autostart" / "pelmar.desktop"; }

QString quoteExecArgument(const QString& argument) {
    // First the Exec quoting: an argument with a reserved character goes in
    // double quotes, with ", `, $ and \ escaped by a backslash inside them.
    QString quoted;
    // An empty argument needs quotes too, or it would vanish from the command line.
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    if (needsQuotes) {
        quoted += QLatin1Char('"');
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // Then the escapes of a string value, which readers undo first, and the
    // doubled % that keeps a literal percent sign from reading as a field code.
    QString line;
    // The path /opt/a $b is "/opt/a \$b" after the first pass and leaves here as "/opt/a \\$b". A
    // single backslash in the argument ends up as four, and 50% becomes 50%%.
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': line += QStringLiteral("\\\\"); break;
        case '\n': line += QStringLiteral("\\n"); break;
        case '\t': line += QStringLiteral("\\t"); break;
        case '\r': line += QStringLiteral("\\r"); break;
        case '%': line += QStringLiteral("%%"); break;
        default: line += c; break;
        }
    }
    return line;
}

QString entryText(const std::filesystem::path& executable) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=pelmar\n"
               "Comment=Screen capture in the system tray\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(quoteExecArgument(QString::fromStdString(executable.string())));
}

std::expected<void, LoginItemError> apply(bool enabled, const std::filesystem::path& executable) {
    if (!enabled)
        return removeEntry();
    // Registering again replaces what was there; a failure to remove the old
    // entry does not matter, the rename replaces it anyway.
    if (isEnabled())
        (void)removeEntry();
    return writeAtomically(entryPath(), entryText(executable).toUtf8());
}

bool isEnabled() {
    std::error_code ec;
    // The overload with an error code makes a failed lookup read as false instead of throwing.
    return std::filesystem::is_regular_file(entryPath(), ec);
}

void set(bool enabled) {
    // The front, which a login start goes through like any other.
    const std::filesystem::path executable = launcherFor(QCoreApplication::applicationFilePath().toStdString());
    auto result = apply(enabled, executable);
    if (result)
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), QStringLiteral("Could not change the login item"));
    box.setInformativeText(loginItemErrorText(result.error()));
    box.exec();
}

}  // namespace LoginItem

}  // namespace pelmar
