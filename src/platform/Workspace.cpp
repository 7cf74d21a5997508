#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QString>
#include <QStringList>
#include <QUrl>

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

void LinuxWorkspace::reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    const QUrl folder =
        QUrl::fromLocalFile(QString::fromStdString(files.front().parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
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
        if (w->isError()) QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

}  // namespace pelmar
