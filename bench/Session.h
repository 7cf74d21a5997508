// What the benchmarks that run the real `pelmar` share: a private home and
// session bus, the binary, and the question whether its event loop answers.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace pelmar::bench {

// The pelmar binary: PELMAR_BINARY, else the one of this build tree.
inline std::string pelmarBinary() {
    if (const char* given = std::getenv("PELMAR_BINARY")) return given;
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "pelmar").string();
}

// A program run beside a benchmark, ended by its own pid with the object.
class Helper {
public:
    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(3000);
    }
    bool start(const QString& program, const QStringList& args) {
        process.start(program, args);
        return process.waitForStarted(10000);
    }

    QProcess process;
};

// A private home (HOME set, XDG folders unset) and a private session bus
// (DBUS_SESSION_BUS_ADDRESS set) for this process and what it starts. Gone
// with the object; check ok() first.
class Session {
public:
    explicit Session(const std::string& tag) {
        std::string pattern = "/tmp/pelmar-bench-" + tag + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        home = pattern;
        ::setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
        if (!daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"}) ||
            !daemon_.process.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(daemon_.process.readLine()).trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
    }
    ~Session() {
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }

    // A home and a bus to use.
    bool ok() const { return !home.empty() && !address.isEmpty(); }

    // Writes the settings pelmar reads at start ("key": value, JSON).
    void writeDefaults(const std::string& body) const {
        const std::filesystem::path folder = home / ".config/pelmar";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "defaults.json") << "{" << body << "}\n";
    }

    std::filesystem::path library() const { return home / "Pictures/pelmar"; }

    std::filesystem::path home;
    QString address;

private:
    Helper daemon_;
};

// trayer as the system tray, as a desktop has one: without a tray pelmar
// shows a notice at start. Started only when asked and installed; ended with
// the object.
class Tray {
public:
    explicit Tray(bool wanted) {
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (!wanted || trayer.isEmpty()) return;
        if (!trayer_.start(trayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                                    "--SetDockType", "true"}))
            return;
        for (int i = 0; i < 500 && !running_; ++i) {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {"search", "--class", "trayer"});
            search.waitForFinished(5000);
            running_ = !search.readAllStandardOutput().trimmed().isEmpty();
            if (!running_) QThread::msleep(10);
        }
    }
    bool running() const { return running_; }

private:
    Helper trayer_;
    bool running_ = false;
};

// One call to the instance's `Launch`, answered from its event loop (pelmar
// refuses the oversized list it is sent, so nothing opens). Yes, not yet
// (nobody owns the name), or no answer at all.
enum class Answer { yes, notYet, none };
inline Answer askInstance(QDBusConnection& bus) {
    static const QDBusMessage probe = [] {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.pelmar.Pelmar"), QStringLiteral("/org/pelmar/Pelmar"),
                                                        QStringLiteral("org.pelmar.Pelmar"), QStringLiteral("Launch"));
        m << QStringList(65, QString());
        return m;
    }();
    const QDBusMessage reply = bus.call(probe, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ErrorMessage) return Answer::yes;
    if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) return Answer::notYet;
    if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")) return Answer::none;
    return Answer::yes;  // refused: the loop answered
}

}  // namespace pelmar::bench
