// One export of a 60 s 1080p30 screen recording (a desktop-like page with a
// moving window and AAC sound, made by the ffmpeg command): one 2x zoom,
// the default backdrop, the pointer and click rings, to MP4 at 1734x1080.
// Next to it the ffmpeg command does the same job (zoompan, alphamerge with
// the rounded mask, overlay on the backdrop, libx264 at the same bit rate,
// AAC 160k, +faststart); the backdrop and the mask come in as
// "movie=...,loop" sources; one still of each output is compared with ours.
// Then the goal's yardstick: the command scaling the screen into the same
// rectangle and padding it (scale + pad + x264 + aac, same settings). Beside
// them two floors of the command: decoding the recording alone, and
// decoding, scaling and encoding it without any composition. Everything runs
// on cores 0 and 1 (like taskset -c 0,1), one run each, wall and CPU time.
// Goal: at least real time, and at most the scale + pad command's time.
// Then the same edit's first 10 s as MOV (libx265 at its default preset).
//
//   bench_export          (PELMAR_BENCH_KEEP=1 keeps the files and says where)

#include "BenchSupport.h"
#include "CpuTime.h"
#include "../tests/render/DesktopPage.h"
#include "platform/core/Modules.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "render/core/ExportWriter.h"
#include "render/core/OutputSpace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sched.h>

using namespace pelmar;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60;

using bench::ffmpegSeconds;

EditorProject project(ExportSettings::Format format) {
    EditorProject p;  // "Sage gradient", pointer and click rings
    p.exportSettings.format = format;
    p.zooms = {ZoomSegment{QUuid(), 20, 35, 2, {0.6, 0.4}, false, true}};
    if (format == ExportSettings::Format::mov) p.segments = {VideoSegment{QUuid(), 0, 10, 1}};
    return p;
}

// Our export's seconds on the wall clock, or -1 with the reason printed.
double exportWith(const fs::path& package, const fs::path& movie) {
    const auto loaded = RecordingSession::load(package);
    if (!loaded) return -1;
    CoreImageVideoRenderer renderer;
    QElapsedTimer timer;
    timer.start();
    auto future = renderer.render(loaded->loadProject(), *loaded, movie, {});
    QEventLoop loop;
    future.then(&loop, [&loop](const CoreImageVideoRenderer::RenderResult&) { loop.quit(); });
    if (!future.isFinished()) loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const auto result = future.result();
    if (!result) {
        const auto* error = std::get_if<RenderError>(&result.error());
        std::printf("export failed: %s\n", error ? qPrintable(error->description()) : "cancelled");
        return -1;
    }
    return seconds;
}

QString size(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // PELMAR_BENCH_KEEP=1 leaves the recording and the movies for a look.
    if (qEnvironmentVariableIsSet("PELMAR_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("files kept in %s\n", qPrintable(dir.path()));
    }
    const fs::path root = dir.path().toStdString();
    const fs::path package = bench::emptyPackage(dir);
    const fs::path screen = package / "screen.mov";

    std::printf("making a 60 s 1080p30 recording with the ffmpeg command...\n");
    std::fflush(stdout);
    if (ffmpegSeconds({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:d=%1").arg(kSeconds),
                       "-filter_complex", test::desktopPage({1920, 1080}, kSeconds), "-map", "[v]", "-map", "0:a",
                       "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                       QString::fromStdString(screen.string())}) < 0)
        return 1;
    const RecordingSession take = bench::wanderingPointerTake(kSeconds);
    if (!RecordingStore::write(take, package / "session.json")) return 1;
    const EditorProject mp4 = project(ExportSettings::Format::mp4);
    if (!RecordingStore::write(mp4, package / "project.json")) return 1;

    // The backdrop and the rounded mask for the command, from the same stage.
    CoreImageVideoRenderer renderer;
    const auto recipe = renderer.makeRecipe(mp4, take, {1920, 1080});
    if (!recipe) return 1;
    const FrameRecipe::Stage& stage = recipe->stage();
    const QRect frame = OutputSpace::flipped(stage.frame, stage.outputSize.height()).toAlignedRect();
    const QString base = dir.filePath("base.png"), mask = dir.filePath("mask.png");
    if (!stage.base.save(base) || !bench::alphaAsGray(stage.mask.copy(frame)).save(mask))
        return 1;
    const std::int64_t bitRate = ExportWriter::bitRate(stage.outputSize);

    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to cores 0 and 1\n");
    std::printf("cores 0 and 1; output %s, %lld b/s\n", qPrintable(size(stage.outputSize)), (long long)bitRate);
    std::fflush(stdout);

    struct Run {
        double wall = -1, cpu = 0;
    };
    const auto ffmpegRun = [](const QStringList& args) {
        const double before = cputime::ofChildren();
        const double wall = ffmpegSeconds(args);
        return Run{wall, cputime::ofChildren() - before};
    };
    const double cpuBefore = cputime::ofSelf();
    const Run ours{exportWith(package, root / "ours.mp4"), cputime::ofSelf() - cpuBefore};
    // The pictures are looped exactly once per frame at 1/30 s: an endless
    // loop keeps alphamerge and overlay going after the recording ends, and
    // the picture's own 1/25 time base would give frames the same time.
    const int repeats = int(kSeconds * 30) - 1;
    const QString graph =
        QStringLiteral("movie=%1,loop=loop=%6:size=1,settb=1/30,setpts=N[bg];"
                       "movie=%2,loop=loop=%6:size=1,format=gray,settb=1/30,setpts=N[mask];"
                       "[0:v]zoompan=z='if(between(in_time\\,20\\,35)\\,2\\,1)':x='iw*0.6-iw/zoom/2':"
                       "y='ih*0.4-ih/zoom/2':d=1:s=%3:fps=30,format=rgba[v];"
                       "[v][mask]alphamerge[vm];[bg][vm]overlay=x=%4:y=%5:shortest=1,format=yuv420p[out]")
            .arg(base, mask, size(frame.size()))
            .arg(frame.x())
            .arg(frame.y())
            .arg(repeats);
    const QString recording = QString::fromStdString(screen.string());
    const QStringList encoder{"-r", "30", "-c:v", "libx264", "-b:v", QString::number(bitRate), "-c:a", "aac",
                              "-b:a", "160k", "-movflags", "+faststart"};
    const Run cli = ffmpegRun(QStringList{"-i", recording, "-filter_complex", graph, "-map", "[out]", "-map", "0:a"} +
                              encoder + QStringList{dir.filePath("cli.mp4")});
    // The yardstick of the goal: the screen scaled into the same rectangle
    // and padded to the output size, no zoom, corners or pointer.
    const Run padded = ffmpegRun(
        QStringList{"-i", recording, "-vf",
                    QStringLiteral("scale=%1:%2,pad=%3:%4:%5:%6:color=0x7fb591")
                        .arg(frame.width())
                        .arg(frame.height())
                        .arg(stage.outputSize.width())
                        .arg(stage.outputSize.height())
                        .arg(frame.x())
                        .arg(frame.y())} +
        encoder + QStringList{dir.filePath("padded.mp4")});
    const Run decode = ffmpegRun({"-i", recording, "-f", "null", "-"});
    const Run encode = ffmpegRun({"-i", recording, "-vf",
                                  QStringLiteral("scale=%1:%2").arg(stage.outputSize.width()).arg(stage.outputSize.height()),
                                  "-c:v", "libx264", "-b:v", QString::number(bitRate), "-an", dir.filePath("floor.mp4")});
    if (ours.wall < 0 || cli.wall < 0 || padded.wall < 0 || decode.wall < 0 || encode.wall < 0) {
        std::printf("a run failed\n");
        return 1;
    }
    const double frames = kSeconds * 30;
    const auto line = [&](const char* what, const Run& run) {
        std::printf("%-44s %7.1f s  %6.1f fps  %5.2fx real time  %7.1f CPU-s\n", what, run.wall, frames / run.wall,
                    kSeconds / run.wall, run.cpu);
    };
    line("ours: MP4 export", ours);
    line("ffmpeg: the same job", cli);
    line("ffmpeg: scale + pad + x264 + aac (the goal's)", padded);
    line("ffmpeg: decoding alone (floor)", decode);
    line("ffmpeg: decode, scale, libx264 (floor)", encode);
    std::printf("ours / the same job: %.2fx the time, %.2fx the CPU\n", ours.wall / cli.wall, ours.cpu / cli.cpu);
    std::printf("ours / scale + pad: %.2fx the time, %.2fx the CPU (goal <= 1.0x the time, >= 1.0x real time)\n",
                ours.wall / padded.wall, ours.cpu / padded.cpu);
    // Both sides must draw the same pictures for the race to mean anything.
    for (const double at : {5.0, 27.0}) {
        const QString mine = dir.filePath("ours.png"), theirs = dir.filePath("cli.png");
        const auto still = [&](const QString& movie, const QString& png) {
            return ffmpegSeconds({"-ss", QString::number(at), "-i", movie, "-frames:v", "1", "-y", png}) >= 0;
        };
        if (!still(QString::fromStdString((root / "ours.mp4").string()), mine) || !still(dir.filePath("cli.mp4"), theirs))
            return 1;
        std::printf("at %2.0f s the pictures differ by %.1f levels on average\n", at,
                    bench::meanDifference(QImage(mine), QImage(theirs)));
    }

    // The MOV: HEVC at its default preset, the first 10 s.
    if (!RecordingStore::write(project(ExportSettings::Format::mov), package / "project.json")) return 1;
    const double mov = exportWith(package, root / "ours.mov");
    if (mov < 0) return 1;
    std::printf("%-40s %7.1f s  %6.1f fps  %5.2fx real time\n", "ours: MOV export of 10 s (libx265)", mov, 300 / mov,
                10 / mov);
    return 0;
}
