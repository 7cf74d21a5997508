#pragma once

// Driving the `pelmar` binary from end-to-end tests: a private session bus,
// one run of the program with the test's environment, and its windows as
// xdotool and xwininfo see them.
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <optional>
#include <vector>

namespace pelmar::test {

// A private session bus, so that tests running side by side never meet the
// same running instance.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// One `pelmar` run with the test's home and bus.
class Pelmar {
public:
    enum class Display { x11, none };
    Pelmar(const QString& busAddress, const QStringList& args, Display display = Display::x11) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        // Without a display, building any GUI would end the process with an error.
        if (display == Display::none) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), args);
        process_.waitForStarted();
    }
    ~Pelmar() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// The standard output of a program run to its end.
inline QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline void xdotool(const QStringList& args) { run(QStringLiteral("xdotool"), args); }

struct Window {
    QString name;
    QRect geometry;
};

// The visible windows of pelmar, read with xdotool and xwininfo.
inline std::vector<Window> pelmarWindows() {
    std::vector<Window> windows;
    const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--classname"), QStringLiteral("pelmar")});
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    static const QRegularExpression w(QStringLiteral("Width:\\s+(\\d+)"));
    static const QRegularExpression h(QStringLiteral("Height:\\s+(\\d+)"));
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const auto mx = x.match(info), my = y.match(info), mw = w.match(info), mh = h.match(info);
        if (!mx.hasMatch() || !my.hasMatch() || !mw.hasMatch() || !mh.hasMatch()) continue;
        windows.push_back({run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}),
                           QRect(mx.captured(1).toInt(), my.captured(1).toInt(), mw.captured(1).toInt(),
                                 mh.captured(1).toInt())});
    }
    return windows;
}

inline std::optional<Window> windowNamed(const QString& name) {
    for (const Window& window : pelmarWindows())
        if (window.name == name) return window;
    return std::nullopt;
}

}  // namespace pelmar::test
