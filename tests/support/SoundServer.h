#pragma once

// A PulseAudio server of the test's own, on a socket in a temporary folder,
// loading `modules` (by default a null output "speakers" and a 440 Hz sine
// source "mic"); PULSE_SERVER points at it while it lives. It ends, by its
// process id, with the object; a test that dies takes it along.
#include "support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace pelmar::test {

class SoundServer {
public:
    explicit SoundServer(const QStringList& modules = {"module-null-sink sink_name=speakers rate=48000",
                                                        "module-sine-source source_name=mic rate=48000 frequency=440"}) {
        const QString root = folder_.path();
        socket_ = root + "/socket";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root);
        env.insert("PULSE_RUNTIME_PATH", root + "/run");
        env.insert("PULSE_STATE_PATH", root + "/state");
        env.remove("PULSE_SERVER");
        // Off the session bus: a second server would find its bus name taken
        // and quit.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY");
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // As root it runs with a warning; the test's user is root in CI.
        QStringList args{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"};
        for (const QString& module : modules) args << "-L" << module;
        args << "-L" << "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        server_.start("pulseaudio", args);
        if (!server_.waitForStarted(10000)) return;
        for (int i = 0; i < 200 && !ready_; ++i) {
            ready_ = pactl({"info"}).has_value();
            if (!ready_) QThread::msleep(50);
        }
        previous_ = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", address().toLocal8Bit());
    }
    ~SoundServer() {
        kill();
        if (previous_.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previous_);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const { return ready_; }
    QString address() const { return "unix:" + socket_; }
    void kill() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.kill();
        server_.waitForFinished(5000);
    }

    // pactl against this server: its output, or nothing when it fails.
    std::optional<QString> pactl(const QStringList& args) const {
        QProcess p;
        p.start("pactl", QStringList{"--server=" + address()} + args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private:
    QTemporaryDir folder_;
    QString socket_;
    QProcess server_;
    QByteArray previous_;
    bool ready_ = false;
};

}  // namespace pelmar::test
