#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <iterator>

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

// A desktop's folder opener, asked first whether anything here shows
// folders: it would otherwise fail unseen, its complaint on standard error.
// Programs are looked up on PATH each time and get the folder as an
// argument, never through a shell.
struct Opener {
    const char* asker;
    QStringList question;
    const char* answerHas;  // in the answer when something shows folders; nullptr: any answer
    const char* opener;
    QStringList (*arguments)(const QString& folder);
};

const Opener kOpeners[] = {
    {"xdg-mime", {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")}, nullptr,
     "xdg-open", [](const QString& folder) { return QStringList{folder}; }},
    {"gio", {QStringLiteral("mime"), QStringLiteral("inode/directory")}, "Default application", "gio",
     [](const QString& folder) { return QStringList{QStringLiteral("open"), folder}; }},
};

// Opens the folder with the first opener whose desktop shows folders, or
// reports it unshown; the questions are asked off the interface's way.
void openOrReport(const std::filesystem::path& folder, std::size_t next = 0) {
    if (next >= std::size(kOpeners)) {
        Workspace::unshown(folder);
        return;
    }
    const Opener& opener = kOpeners[next];
    const QString asker = QStandardPaths::findExecutable(QLatin1String(opener.asker));
    const QString program = QStandardPaths::findExecutable(QLatin1String(opener.opener));
    if (asker.isEmpty() || program.isEmpty()) {
        openOrReport(folder, next + 1);
        return;
    }
    auto* ask = new QProcess(qApp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // the answer is read, not shown
    ask->setProcessEnvironment(env);
    ask->setStandardInputFile(QProcess::nullDevice());
    ask->setStandardErrorFile(QProcess::nullDevice());
    const auto answered = [ask, folder, next, program, &opener](bool asked) {
        if (ask->property("answered").toBool()) return;
        ask->setProperty("answered", true);
        const QByteArray answer = asked ? ask->readAllStandardOutput().trimmed() : QByteArray();
        ask->deleteLater();
        const bool shows = !answer.isEmpty() && (!opener.answerHas || answer.contains(opener.answerHas));
        const QString path = QFile::decodeName(folder.c_str());
        if (shows && QProcess::startDetached(program, opener.arguments(path))) return;
        openOrReport(folder, next + 1);
    };
    QObject::connect(ask, &QProcess::finished, ask, [ask, answered](int code, QProcess::ExitStatus status) {
        answered(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(ask, &QProcess::errorOccurred, ask, [ask, answered](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) answered(false);
    });
    ask->start(asker, opener.question);
}

}  // namespace

void Workspace::setUnshown(Unshown handler) { unshownHandler() = std::move(handler); }

void Workspace::unshown(const std::filesystem::path& folder) {
    std::fprintf(stderr, "pelmar: no program could show the folder %s\n", folder.c_str());
    if (unshownHandler()) unshownHandler()(folder);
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
