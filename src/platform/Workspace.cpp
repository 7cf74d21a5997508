#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace pelmar {

namespace {

Workspace*& installed() {
    static Workspace* provider = nullptr;
    return provider;
}

}  // namespace

Workspace& Workspace::shared() {
    static LinuxWorkspace linux;
    Workspace* p = installed();
    return p ? *p : linux;
}

void Workspace::install(Workspace* provider) { installed() = provider; }

void LinuxWorkspace::reveal(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    call << QStringList{QString::fromUtf8(url.toEncoded())} << QString();
    // No reply is awaited: a missing or slow file manager never holds the caller.
    bus.send(call);
}

}  // namespace pelmar
