// One export of a 60 s 1080p30 screen recording (a desktop-like page with a
// moving window and AAC sound, made by the ffmpeg command): one 2x zoom,
// the default backdrop, the pointer and click rings, to MP4 at 1734x1080.
// Next to it the ffmpeg command does the same job (zoompan, alphamerge with
// the rounded mask, overlay on the backdrop, libx264 at the same bit rate,
// AAC 160k, +faststart); the backdrop and the mask come in as
// "movie=...,loop" sources. Beside them two floors of the command: decoding
// the recording alone, and decoding, scaling and encoding it without any
// composition. Everything runs on cores 0 and 1 (like taskset -c 0,1), one
// run each. Goal: at least real time, and ahead of the command.
// Then the same edit's first 10 s as MOV (libx265 at its default preset).
//
//   bench_export

#include "BenchSupport.h"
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
    if (!stage.base.save(base) || !stage.mask.copy(frame).convertToFormat(QImage::Format_Grayscale8).save(mask))
        return 1;
    const std::int64_t bitRate = ExportWriter::bitRate(stage.outputSize);

    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to cores 0 and 1\n");
    std::printf("cores 0 and 1; output %s, %lld b/s\n", qPrintable(size(stage.outputSize)), (long long)bitRate);
    std::fflush(stdout);

    const double ours = exportWith(package, root / "ours.mp4");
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
    const double cli = ffmpegSeconds({"-i", QString::fromStdString(screen.string()), "-filter_complex", graph, "-map", "[out]",
                               "-map", "0:a", "-r", "30", "-c:v", "libx264", "-b:v", QString::number(bitRate), "-c:a", "aac",
                               "-b:a", "160k", "-movflags", "+faststart", dir.filePath("cli.mp4")});
    const double decode = ffmpegSeconds({"-i", QString::fromStdString(screen.string()), "-f", "null", "-"});
    const double encode = ffmpegSeconds({"-i", QString::fromStdString(screen.string()), "-vf",
                                  QStringLiteral("scale=%1:%2").arg(stage.outputSize.width()).arg(stage.outputSize.height()),
                                  "-c:v", "libx264", "-b:v", QString::number(bitRate), "-an", dir.filePath("floor.mp4")});
    if (ours < 0 || cli < 0 || decode < 0 || encode < 0) {
        std::printf("a run failed\n");
        return 1;
    }
    const double frames = kSeconds * 30;
    const auto line = [&](const char* what, double seconds) {
        std::printf("%-40s %7.1f s  %6.1f fps  %5.2fx real time\n", what, seconds, frames / seconds, kSeconds / seconds);
    };
    line("ours: MP4 export", ours);
    line("ffmpeg: the same job", cli);
    line("ffmpeg: decoding alone (floor)", decode);
    line("ffmpeg: decode, scale, libx264 (floor)", encode);
    std::printf("ratio ffmpeg/ours (speed of ours against the command): %.2f\n", cli / ours);

    // The MOV: HEVC at its default preset, the first 10 s.
    if (!RecordingStore::write(project(ExportSettings::Format::mov), package / "project.json")) return 1;
    const double mov = exportWith(package, root / "ours.mov");
    if (mov < 0) return 1;
    std::printf("%-40s %7.1f s  %6.1f fps  %5.2fx real time\n", "ours: MOV export of 10 s (libx265)", mov, 300 / mov,
                10 / mov);
    return 0;
}
