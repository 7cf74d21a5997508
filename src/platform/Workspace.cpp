#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdio>

namespace pelmar {

namespace {

Workspace*& installedWorkspace() {
    static Workspace* provider = nullptr;
    return provider;
}

}  // namespace

Workspace& Workspace::shared() {
    static LinuxWorkspace linux;
    Workspace* p = installedWorkspace();
    return p ? *p : linux;
}

void Workspace::install(Workspace* provider) { installedWorkspace() = provider; }

namespace {

Workspace::Unshown& unshownHandler() {
    static Workspace::Unshown handler;
    return handler;
}

// Opens the folder in whatever shows folders, or reports it unshown.
void openOrReport(const std::filesystem::path& folder) {
    if (!LinuxWorkspace::openFolder(folder)) Workspace::unshown(folder);
}

}  // namespace

void Workspace::setUnshown(Unshown handler) { unshownHandler() = std::move(handler); }

void Workspace::unshown(const std::filesystem::path& folder) {
    std::fprintf(stderr, "pelmar: no program could show the folder %s\n", folder.c_str());
    if (unshownHandler()) unshownHandler()(folder);
}

bool LinuxWorkspace::openFolder(const std::filesystem::path& folder) {
    // Qt's own opener says only "Unable to detect a launcher" on standard
    // error when there is none; these are looked up on PATH each time, and
    // get the folder as an argument, never through a shell.
    const QString path = QFile::decodeName(folder.c_str());
    const struct {
        const char* program;
        QStringList arguments;
    } openers[] = {{"xdg-open", {path}}, {"gio", {QStringLiteral("open"), path}}};
    for (const auto& opener : openers) {
        const QString program = QStandardPaths::findExecutable(QLatin1String(opener.program));
        if (!program.isEmpty() && QProcess::startDetached(program, opener.arguments)) return true;
    }
    return false;
}

void LinuxWorkspace::reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    const std::filesystem::path folder = files.front().parent_path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openOrReport(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    for (const auto& file : files)
        uris << QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded());
    call << uris << QString();
    // The answer is awaited in the background: a slow file manager never
    // holds the caller, and a missing one falls back to opening the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) openOrReport(folder);
        w->deleteLater();
    });
}

}  // namespace pelmar
