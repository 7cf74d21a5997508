// What the benchmarks that run the real `pelmar` share: a private home and
// session bus, the binary, and the question whether its event loop answers.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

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
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) return;
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
    }
    ~Session() {
        daemon_.kill();
        daemon_.waitForFinished();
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
    QProcess daemon_;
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
