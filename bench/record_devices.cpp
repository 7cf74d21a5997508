// Microphone and camera recording against ffmpeg. A private PulseAudio
// server gives a 440 Hz source "mic"; the test camera is lavfi's testsrc2 at
// 1280 × 720, 30 frames a second. Each side runs on the same two cores:
// - microphone capture + AAC 96 kb/s: ours (a take with the microphone less
//   a take of the still screen alone) against `ffmpeg -f pulse -i mic -c:a aac`;
// - camera capture + H.264: ours (a take with the test camera less the still
//   take) against `ffmpeg -f lavfi -i testsrc2=…,realtime` with the
//   recorder's libx264 settings;
// - the microphone's sample clock against the host clock the screen is
//   stamped with, over the run (before the recorder re-anchors it).
// usage: bench_record_devices [seconds per run, default 60]
#include "BenchSupport.h"
#include "CpuTime.h"

#include "platform/CaptureDevices.h"
#include "platform/core/HostClock.h"
#include "recorder/PulseMicrophones.h"
#include "recorder/ScreenRecorder.h"
#include "recorder/core/TrackSettings.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Looks every 5 ms: the takes' CPU is measured in this process.
template <class Done>
bool pollFor(Done done, double seconds = 60) {
    return pelmar::bench::waitFor(done, seconds, 5);
}
using namespace pelmar;

const char* const kX264Params = "rc-lookahead=0:sync-lookahead=0:sliced-threads=1:mbtree=0:force-cfr=1";
const char* const kTestPattern = "testsrc2=size=1280x720:rate=30,format=yuv420p,realtime";

double processCpu(qint64 pid) { return cputime::ofProcess(pid); }
double selfCpu() { return cputime::ofSelf(); }

// CPU seconds of one take of the first screen, with what `options` adds.
std::optional<double> take(RecordingOptions options, double seconds) {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty() || !screens[0].number) return std::nullopt;
    options.source = RecordingSource::display(*screens[0].number);
    options.framesPerSecond = 30;
    SCScreenRecorder recorder;
    std::optional<std::expected<void, RecorderError>> started;
    const double cpu0 = selfCpu();
    recorder.start(options, [&](auto r) { started = r; });
    if (!pollFor([&] { return started.has_value(); }) || !*started) {
        if (started) std::fprintf(stderr, "start: %s\n", qPrintable(started->error().description()));
        return std::nullopt;
    }
    bench::runFor(seconds);
    std::optional<std::expected<RecordingSession, RecorderError>> stopped;
    recorder.stop([&](auto r) { stopped = r; });
    if (!pollFor([&] { return stopped.has_value(); }) || !*stopped) return std::nullopt;
    return selfCpu() - cpu0;
}

// CPU seconds of ffmpeg recording for `seconds`, pinned to `cores`.
std::optional<double> ffmpeg(const QStringList& args, double seconds, const QString& cores) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("taskset"), QStringList{"-c", cores, "ffmpeg", "-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForStarted()) return std::nullopt;
    bench::runFor(seconds);
    const double cpu = processCpu(p.processId());
    p.write("q");
    if (!p.waitForFinished(30000)) p.kill();
    return cpu;
}

// Seconds by which the microphone's sample count runs ahead of the host clock
// over `seconds`: each block's first sample is dated by its read time less
// the server's latency, and the last one compared with the first.
std::optional<double> drift(double seconds) {
    std::mutex mutex;
    std::optional<MediaTime> first, last;
    std::int64_t samples = 0, samplesBeforeLast = 0;
    auto recording = Microphones::shared().record(
        QStringLiteral("mic"), std::chrono::milliseconds(20),
        [&](const SoundBlock& block) {
            const MediaTime taken = HostClock::current().now() - block.latency;
            std::lock_guard lock(mutex);
            if (block.latency.count() == 0 && !first) return;  // the server does not know its latency yet
            if (!first) first = taken;
            last = taken;
            samplesBeforeLast = samples;
            samples += std::int64_t(block.frames);
        },
        [](const CaptureDeviceError&) {});
    if (!recording) return std::nullopt;
    bench::runFor(seconds);
    recording->reset();
    std::lock_guard lock(mutex);
    if (!first || !last) return std::nullopt;
    return double(samplesBeforeLast) / 48000 - std::chrono::duration<double>(*last - *first).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    if (sysconf(_SC_NPROCESSORS_ONLN) < 4) {
        std::printf("record_devices: needs 4 cores (measured 2, X server and sound server 2)\n");
        return 0;
    }
    const QString measured = QStringLiteral("0,1"), others = QStringLiteral("2,3");

    QProcess xvfb;
    xvfb.start(QStringLiteral("taskset"), {"-c", others, "Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                           "-nolisten", "tcp"});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(20000)) {
        std::printf("record_devices: Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", ":" + xvfb.readAllStandardOutput().trimmed());

    // The sound server, off the session bus and on the other cores.
    QTemporaryDir sound;
    const QString socket = sound.path() + "/socket";
    QProcess pulse;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", sound.path());
    env.insert("PULSE_RUNTIME_PATH", sound.path() + "/run");
    env.insert("PULSE_STATE_PATH", sound.path() + "/state");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    pulse.setProcessEnvironment(env);
    pulse.start(QStringLiteral("taskset"),
                {"-c", others, "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disable-shm=yes", "-L", "module-null-sink sink_name=speakers rate=48000", "-L",
                 "module-sine-source source_name=mic rate=48000 frequency=440", "-L",
                 "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    if (!pulse.waitForStarted()) {
        std::printf("record_devices: pulseaudio is missing\n");
        return 1;
    }
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    QTemporaryDir home;
    bench::useHome(home.path());
    qputenv("PELMAR_TEST_CAMERA", "1");
    QApplication app(argc, argv);
    Modules::addFolder(fs::canonical("/proc/self/exe").parent_path().parent_path());
    PulseMicrophones microphones;
    Microphones::install(&microphones);
    if (!pollFor([&] { return !microphones.list().empty(); }, 20)) {
        std::printf("record_devices: the sound server did not start\n");
        return 1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);  // the recorder's threads inherit it

    std::printf("record_devices: %.0f s per run, each side on cores %s\n", seconds, qPrintable(measured));
    RecordingOptions still;
    const auto base = take(still, seconds);
    RecordingOptions withMic;
    withMic.microphoneID = QStringLiteral("mic");
    const auto mic = take(withMic, seconds);
    RecordingOptions withCamera;
    withCamera.cameraID = QString::fromLatin1(TestCamera::id);
    const auto camera = take(withCamera, seconds);
    const QString out = home.path();
    const auto theirMic = ffmpeg({"-f", "pulse", "-i", "mic", "-c:a", "aac", "-b:a", "96k", out + "/mic.m4a"}, seconds,
                                 measured);
    const std::int64_t bitRate = TrackSettings::cameraBitRate({1280, 720});
    const auto theirCamera =
        ffmpeg({"-f", "lavfi", "-i", kTestPattern, "-c:v", "libx264", "-preset", "veryfast", "-b:v",
                QString::number(bitRate), "-g", "60", "-bf", "0", "-x264-params", kX264Params, "-pix_fmt", "yuv420p",
                "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-movflags",
                "+delay_moov+write_colr", "-frag_duration", "1000000", out + "/camera.mov"},
               seconds, measured);
    const auto drifted = drift(seconds);
    if (!base || !mic || !camera || !theirMic || !theirCamera || !drifted) {
        std::printf("record_devices: a run failed\n");
        return 1;
    }
    const double ourMic = *mic - *base, ourCamera = *camera - *base;
    std::printf("  still screen alone         %7.2f CPU s\n", *base);
    std::printf("  microphone + AAC           %7.2f CPU s   ffmpeg -f pulse %7.2f   ratio %.2f\n", ourMic, *theirMic,
                ourMic / *theirMic);
    std::printf("  camera + H.264             %7.2f CPU s   ffmpeg lavfi    %7.2f   ratio %.2f\n", ourCamera,
                *theirCamera, ourCamera / *theirCamera);
    std::printf("  microphone clock vs host   %+7.1f ms over %.0f s\n", *drifted * 1000, seconds);
    std::fflush(stdout);
    pulse.kill();
    pulse.waitForFinished();
    xvfb.kill();
    xvfb.waitForFinished();
    return 0;
}
