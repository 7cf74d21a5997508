// The editor's preview item over a 20 s 1080p30 screen recording (a
// desktop-like page with a moving window, H.264 from the ffmpeg command at
// its default key frame interval), default backdrop, pointer and one zoom:
// - frames composed per second by the video reader, playing 10 s from the
//   start at 1080 and at 720 lines, on one core and on two (cores 0 and 1);
//   next to it the ffmpeg command decoding the same 10 s and scaling them to
//   1080 lines, on the same cores;
// - an exact seek to a shown frame (seek, then the first frame) at 20 fixed
//   times, p50 and p95, on two cores, next to "ffmpeg -ss T -i screen.mov
//   -frames:v 1 -f null -" for the same times.
// Goals: at least 60 frames a second at 1080 on two cores; seek p95 at most
// half the command's.
//
//   bench_preview_item

#include "BenchSupport.h"
#include "../tests/render/DesktopPage.h"
#include "platform/core/Modules.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

using namespace pelmar;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 20;
constexpr int kPlayed = 600;  // frames of the 1/60 s grid: 10 s

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

using bench::ffmpegSeconds;

std::shared_ptr<PlayerItem> item(const fs::path& package) {
    const auto loaded = RecordingSession::load(package);
    if (!loaded) return nullptr;
    CoreImageVideoRenderer renderer;
    auto future = renderer.playerItem(loaded->loadProject(), *loaded);
    QEventLoop loop;
    future.then(&loop, [&loop](const CoreImageVideoRenderer::PlayerItemResult&) { loop.quit(); });
    if (!future.isFinished()) loop.exec();
    const auto result = future.result();
    if (!result) {
        std::printf("preview item failed: %s\n", qPrintable(result.error().description()));
        return nullptr;
    }
    return *result;
}

// Frames a second the reader composes over kPlayed frames from the start; -1 on failure.
double play(const PlayerItem& item, int height) {
    auto reader = item.videoReader(height);
    if (!reader || !(*reader)->seek(0)) return -1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kPlayed; ++i) {
        auto frame = (*reader)->next();
        if (!frame || !*frame) return -1;
    }
    return kPlayed / seconds(timer);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const fs::path package = bench::emptyPackage(dir);
    const QString screen = QString::fromStdString((package / "screen.mov").string());

    std::printf("making a 20 s 1080p30 recording with the ffmpeg command...\n");
    std::fflush(stdout);
    if (ffmpegSeconds({"-filter_complex", test::desktopPage({1920, 1080}, kSeconds), "-map", "[v]", "-c:v", "libx264",
                "-preset", "veryfast", "-pix_fmt", "yuv420p", screen}) < 0)
        return 1;
    EditorProject project;
    project.zooms = {ZoomSegment{QUuid(), 4, 9, 2, {0.6, 0.4}, false, true}};
    if (!RecordingStore::write(bench::wanderingPointerTake(kSeconds), package / "session.json") ||
        !RecordingStore::write(project, package / "project.json"))
        return 1;
    const auto preview = item(package);
    if (!preview) return 1;
    std::printf("preview frames %dx%d\n", preview->size().width(), preview->size().height());

    for (const int cores : {1, 2}) {
        if (!bench::pinToFirstCores(cores)) std::printf("warning: could not pin to %d cores\n", cores);
        const double cli = ffmpegSeconds({"-t", "10", "-i", screen, "-vf", "scale=-2:1080", "-f", "null", "-"});
        const double at1080 = play(*preview, 1080), at720 = play(*preview, 720);
        if (cli < 0 || at1080 < 0 || at720 < 0) return 1;
        std::printf("%d core%s: reader %6.1f fps at 1080, %6.1f fps at 720 (1/60 s grid); "
                    "ffmpeg decode+scale to 1080 %6.1f fps (source 30 fps); goal at 1080 on two cores: 60\n",
                    cores, cores == 1 ? " " : "s", at1080, at720, 300 / cli);
    }

    // Exact seeks, on two cores.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> when(0.5, kSeconds - 0.5);
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) times.push_back(std::round(when(random) * 60) / 60);
    auto reader = preview->videoReader();
    if (!reader) return 1;
    std::vector<double> ours, cli;
    for (const double t : times) {
        QElapsedTimer timer;
        timer.start();
        if (!(*reader)->seek(t)) return 1;
        auto frame = (*reader)->next();
        if (!frame || !*frame) return 1;
        ours.push_back(seconds(timer) * 1000);
        const double command =
            ffmpegSeconds({"-ss", QString::number(t, 'f', 4), "-i", screen, "-frames:v", "1", "-f", "null", "-"});
        if (command < 0) return 1;
        cli.push_back(command * 1000);
    }
    std::printf("exact seek to a shown frame, 20 times: ours p50 %.1f ms p95 %.1f ms; ffmpeg -ss p50 %.1f ms "
                "p95 %.1f ms; p95 ratio ours/ffmpeg %.2f (goal at most 0.5)\n",
                percentile(ours, 0.5), percentile(ours, 0.95), percentile(cli, 0.5), percentile(cli, 0.95),
                percentile(ours, 0.95) / percentile(cli, 0.95));
    return 0;
}
