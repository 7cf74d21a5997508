// Sound for the video editor's tests: a private sound server and what its
// output plays; with the clip whose frames say their own number.
#pragma once

#include "render/MediaFixtures.h"
#include "support/SoundServer.h"
#include "video-editor/IndexClip.h"

#include <QProcess>
#include <QRgb>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <optional>

namespace pelmar::test {

// The editor's tests play into a null output "editor" whose monitor records
// what is played.
inline QStringList editorSoundModules() { return {"module-null-sink sink_name=editor rate=48000"}; }

// What the server's output plays, recorded from its monitor as 48 kHz
// 16-bit stereo while the recorder runs.
class MonitorRecording {
public:
    explicit MonitorRecording(const SoundServer& server) {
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
