#pragma once

// Driving the `pelmar` binary from end-to-end tests: a private session bus,
// one run of the program with the test's environment, and its windows as
// xdotool and xwininfo see them.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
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

// Asks the running instance, every 100 ms from a thread of its own, for
// something its main thread answers ("--edit" with no picture in the
// library, which opens nothing), and keeps the longest wait for an answer:
// how long the interface stood still.
class BusPinger {
public:
    explicit BusPinger(const QString& busAddress)
        : bus_(QDBusConnection::connectToBus(busAddress, QStringLiteral("pinger"))) {
        // The first call is heard only once the instance has looked the caller up.
        ping();
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const std::optional<std::chrono::milliseconds> waited = ping();
                if (waited) {
                    longestMs_.store(std::max<std::int64_t>(longestMs_.load(), waited->count()));
                    ++answered_;
                } else {
                    ++failed_;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~BusPinger() {
        thread_ = {};
        QDBusConnection::disconnectFromBus(QStringLiteral("pinger"));
    }

    std::chrono::milliseconds longest() const { return std::chrono::milliseconds(longestMs_.load()); }
    int answered() const { return answered_.load(); }
    int failed() const { return failed_.load(); }

private:
    // How long the answer took; nothing for an error.
    std::optional<std::chrono::milliseconds> ping() {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.pelmar.Pelmar"), QStringLiteral("/org/pelmar/Pelmar"),
                                           QStringLiteral("org.pelmar.Pelmar"), QStringLiteral("Launch"));
        call << QStringList{QStringLiteral("--edit")};
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 120000);
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return std::chrono::milliseconds(clock.elapsed());
    }

    QDBusConnection bus_;
    std::atomic<std::int64_t> longestMs_{0};
    std::atomic<int> answered_{0};
    std::atomic<int> failed_{0};
    std::jthread thread_;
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
