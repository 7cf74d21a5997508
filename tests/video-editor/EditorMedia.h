// Sound for the video editor's tests: a private sound server and what its
// output plays; with the clip whose frames say their own number.
#pragma once

#include "render/MediaFixtures.h"
#include "video-editor/IndexClip.h"

#include <QProcess>
#include <QRgb>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <optional>

namespace pelmar::test {

// A PulseAudio server of the test's own: a null output "editor" whose
// monitor records what is played, on a socket in a temporary folder. It
// ends, by its process id, with the object.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        const QString root = folder_.path();
        socket_ = root + "/socket";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root);
        env.insert("PULSE_RUNTIME_PATH", root + "/run");
        env.insert("PULSE_STATE_PATH", root + "/state");
        env.remove("PULSE_SERVER");
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        // A test that dies takes its server along.
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes", "-L", "module-null-sink sink_name=editor rate=48000",
                                     "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"});
        if (!server_.waitForStarted(10000)) return;
        for (int i = 0; i < 200 && !ready_; ++i) {
            QProcess info;
            info.start("pactl", {"--server=" + address(), "info"});
            ready_ = info.waitForFinished(5000) && info.exitCode() == 0;
            if (!ready_) QThread::msleep(50);
        }
    }
    ~PrivateSoundServer() {
        server_.kill();
        server_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    QString address() const { return "unix:" + socket_; }

private:
    QTemporaryDir folder_;
    QString socket_;
    QProcess server_;
    bool ready_ = false;
};

// What the server's output plays, recorded from its monitor as 48 kHz
// 16-bit stereo while the recorder runs.
class MonitorRecording {
public:
    explicit MonitorRecording(const PrivateSoundServer& server) {
        recorder_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        recorder_.start("parec", {"--server=" + server.address(), "-d", "editor.monitor", "--raw", "--format=s16le",
                                  "--rate=48000", "--channels=2", "--latency-msec=20"});
        recorder_.waitForStarted(10000);
    }
    ~MonitorRecording() {
        recorder_.kill();
        recorder_.waitForFinished(5000);
    }
    // What came since the last call.
    std::vector<std::int16_t> take() {
        const QByteArray bytes = recorder_.readAllStandardOutput();
        std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
        if (!samples.empty()) std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        return samples;
    }

private:
    QProcess recorder_;
};

}  // namespace pelmar::test
