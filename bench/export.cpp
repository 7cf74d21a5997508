// Export of a 1080p30 screen recording (a desktop-like page with a moving
// window and AAC sound, made by the ffmpeg command; 60 s unless told): two
// 2x zooms, the default backdrop, the pointer and click rings, to MP4 at
// 1734x1080, on two cores (0 and 1) while a loop spins on every other core.
// Taking turns, median of five rounds (ROUNDS for another count):
// - ours, the export writer;
// - the ffmpeg command doing the same job (zoompan, alphamerge with the
//   rounded mask, overlay on the backdrop, libx264 at the same bit rate,
//   AAC 160k, +faststart; the backdrop and the mask come in as
//   "movie=...,loop" sources), one still of each compared with ours;
// - the command scaling the screen into the same rectangle and padding it
//   (scale + pad + x264 + aac, same settings).
// Then the quality: the pictures our writer hands its encoder, composed the
// same way here, are encoded again by the ffmpeg command with the encoder's
// defaults at the same bit rate (how exports were made before), and the SSIM
// of each movie against those pictures is printed, with the processor time
// of x264 alone at either setting on them. Then the same edit's first 10 s
// as MOV (libx265 at its default preset).
// Goals: at least real time; SSIM no worse than the encoder's defaults.
//
//   bench_export [ROUNDS] [SECONDS]     (PELMAR_BENCH_KEEP=1 keeps the files and says where)

#include "BenchSupport.h"
#include "CpuTime.h"
#include "../tests/render/DesktopPage.h"
#include "platform/core/Modules.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "render/core/ExportWriter.h"
#include "render/core/HeldFrames.h"
#include "render/core/OutputSpace.h"
#include "render/core/OutputTimeline.h"
#include "render/modules/rendermedia/RenderMediaModule.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sched.h>

using namespace pelmar;

namespace {

namespace fs = std::filesystem;

using bench::ffmpegSeconds;

// The two zooms: from `seconds` x these fractions.
constexpr double kZooms[2][2] = {{0.15, 0.35}, {0.6, 0.8}};
constexpr QPointF kFocus{0.6, 0.4};

EditorProject project(ExportSettings::Format format, double seconds) {
    EditorProject p;  // "Sage gradient", pointer and click rings
    p.exportSettings.format = format;
    for (const auto& zoom : kZooms)
        p.zooms.append(ZoomSegment{QUuid(), zoom[0] * seconds, zoom[1] * seconds, 2, kFocus, false, true});
    if (format == ExportSettings::Format::mov) p.segments = {VideoSegment{QUuid(), 0, 10, 1}};
    return p;
}

// Our export's seconds on the wall clock, or -1 with the reason printed.
double exportWith(const fs::path& package, const fs::path& movie) {
    const auto loaded = RecordingSession::load(package);
    if (!loaded) return -1;
    std::error_code ec;
    fs::remove(movie, ec);  // the writer never replaces a file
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

// The pictures the export writer hands its encoder for `project`, composed
// as it composes them (4:2:0 straight from the screen where no mark shows,
// else drawn and converted), as a YUV4MPEG2 file; false when a step fails.
bool writeEncoderInput(const RecordingSession& session, const EditorProject& project, const fs::path& file) {
    const auto media = CoreImageVideoRenderer::loadMedia(session);
    if (!media) return false;
    const auto timeline = OutputTimeline::make(project, (*media)->screen.duration);
    CoreImageVideoRenderer renderer;
    const auto made = renderer.makeRecipe(project, session, (*media)->natural);
    if (!timeline || !made) return false;
    const FrameRecipe& recipe = *made;
    const QSize out = recipe.stage().outputSize, size = (*media)->screen.size;
    const Yuv420::Matrix matrix = (*media)->screen.colours.value_or(VideoColours{}).samples();
    std::vector<std::uint8_t> y(std::size_t(out.width()) * out.height()), u(y.size() / 4), v(y.size() / 4);
    std::uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {out.width(), out.width() / 2, out.width() / 2};
    std::ofstream y4m(file, std::ios::binary);
    y4m << "YUV4MPEG2 W" << out.width() << " H" << out.height() << " F30:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
    HeldFrames screen((*media)->screen);
    qsizetype piece = 0, opened = -1;
    const std::int64_t total = ExportWriter::frameCount(timeline->duration);
    for (std::int64_t k = 0; k < total; ++k) {
        const double raw = timeline->raw(double(k) / ExportWriter::rate, piece);
        if (piece != opened) {
            if (!screen.open(timeline->pieces[piece].rawStart)) return false;
            opened = piece;
        }
        const bool plain = recipe.showsScreenUnderLayers(size, raw);
        bool done = false;
        if (plain || recipe.composesInYuv(size, raw)) {
            auto held = screen.held(raw);
            if (!held || !*held) return false;
            FrameRecipe::YuvPicture own{{}, {}, size};
            if (plain && (*held)->yuv420(out, matrix, planes, strides)) {
                if (!recipe.showsScreenAlone(size, raw)) recipe.drawLayers(raw, size, planes, strides, matrix);
                done = true;
            } else if (!plain && (*held)->yuvPlanes(size, matrix, own.planes, own.strides)) {
                recipe.composeYuv(own, raw, planes, strides, matrix);
                done = true;
            }
        }
        if (!done) {
            auto picture = screen.frame(raw);
            if (!picture || picture->isNull()) return false;
            QImage frame = recipe.image(*picture, {}, raw).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            Yuv420::fromBgra(frame, planes, strides, matrix);
        }
        y4m << "FRAME\n";
        for (const auto* plane : {&y, &u, &v}) y4m.write(reinterpret_cast<const char*>(plane->data()), std::streamsize(plane->size()));
    }
    return bool(y4m);
}

// The SSIM of `movie`'s pictures against `reference`'s (a YUV4MPEG2 file), or -1.
double ssim(const QString& movie, const QString& reference) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-i", movie, "-i", reference, "-lavfi",
                                             "[0:v][1:v]ssim", "-f", "null", "-"});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) return -1;
    const auto all = QRegularExpression(QStringLiteral("SSIM Y:[\\d.]+ .* All:([\\d.]+)"))
                         .match(QString::fromUtf8(process.readAllStandardError()));
    return all.hasMatch() ? all.captured(1).toDouble() : -1;
}

QString size(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

struct Run {
    double wall = -1, cpu = 0;
};

Run ffmpegRun(const QStringList& args) {
    const double before = cputime::ofChildren();
    const double wall = ffmpegSeconds(args);
    return Run{wall, cputime::ofChildren() - before};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::max(10.0, std::atof(argv[2])) : 60;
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

    std::printf("making a %.0f s 1080p30 recording with the ffmpeg command...\n", seconds);
    std::fflush(stdout);
    if (ffmpegSeconds({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:d=%1").arg(seconds),
                       "-filter_complex", test::desktopPage({1920, 1080}, seconds), "-map", "[v]", "-map", "0:a",
                       "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                       QString::fromStdString(screen.string())}) < 0)
        return 1;
    const RecordingSession take = bench::wanderingPointerTake(seconds);
    if (!RecordingStore::write(take, package / "session.json")) return 1;
    const EditorProject mp4 = project(ExportSettings::Format::mp4, seconds);
    if (!RecordingStore::write(mp4, package / "project.json")) return 1;
    const auto loaded = RecordingSession::load(package);
    if (!loaded) return 1;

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
    std::printf("composing the pictures the writer encodes...\n");
    std::fflush(stdout);
    const QString input = dir.filePath("encoder-input.y4m");
    if (!writeEncoderInput(*loaded, mp4, fs::path(input.toStdString()))) {
        std::printf("composing the encoder's pictures failed\n");
        return 1;
    }

    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to cores 0 and 1\n");
    const bench::BusyCores busy(bench::otherCores({0, 1}));
    std::printf("cores 0 and 1, a loop spinning on each of the other %zu (load %.1f); output %s, %lld b/s\n",
                busy.count(), bench::loadAverage(), qPrintable(size(stage.outputSize)), (long long)bitRate);
    std::fflush(stdout);

    // The pictures are looped exactly once per frame at 1/30 s: an endless
    // loop keeps alphamerge and overlay going after the recording ends, and
    // the picture's own 1/25 time base would give frames the same time.
    const int repeats = int(seconds * 30) - 1;
    const QString zoomed = QStringLiteral("between(in_time\\,%1\\,%2)+between(in_time\\,%3\\,%4)")
                               .arg(kZooms[0][0] * seconds)
                               .arg(kZooms[0][1] * seconds)
                               .arg(kZooms[1][0] * seconds)
                               .arg(kZooms[1][1] * seconds);
    const QString graph =
        QStringLiteral("movie=%1,loop=loop=%6:size=1,settb=1/30,setpts=N[bg];"
                       "movie=%2,loop=loop=%6:size=1,format=gray,settb=1/30,setpts=N[mask];"
                       "[0:v]zoompan=z='if(%7\\,2\\,1)':x='iw*%8-iw/zoom/2':"
                       "y='ih*%9-ih/zoom/2':d=1:s=%3:fps=30,format=rgba[v];"
                       "[v][mask]alphamerge[vm];[bg][vm]overlay=x=%4:y=%5:shortest=1,format=yuv420p[out]")
            .arg(base, mask, size(frame.size()))
            .arg(frame.x())
            .arg(frame.y())
            .arg(repeats)
            .arg(zoomed)
            .arg(kFocus.x())
            .arg(kFocus.y());
    const QString recording = QString::fromStdString(screen.string());
    const QStringList encoder{"-r", "30", "-c:v", "libx264", "-b:v", QString::number(bitRate), "-c:a", "aac",
                              "-b:a", "160k", "-movflags", "+faststart"};
    const QString ours = QString::fromStdString((root / "ours.mp4").string());
    const auto runOurs = [&] {
        const double before = cputime::ofSelf();
        const double wall = exportWith(package, root / "ours.mp4");
        return Run{wall, cputime::ofSelf() - before};
    };
    const auto runSameJob = [&] {
        return ffmpegRun(QStringList{"-i", recording, "-filter_complex", graph, "-map", "[out]", "-map", "0:a"} +
                         encoder + QStringList{dir.filePath("cli.mp4")});
    };
    // The earlier yardstick: the screen scaled into the same rectangle and
    // padded to the output size, no zoom, corners or pointer.
    const auto runPadded = [&] {
        return ffmpegRun(QStringList{"-i", recording, "-vf",
                                     QStringLiteral("scale=%1:%2,pad=%3:%4:%5:%6:color=0x7fb591")
                                         .arg(frame.width())
                                         .arg(frame.height())
                                         .arg(stage.outputSize.width())
                                         .arg(stage.outputSize.height())
                                         .arg(frame.x())
                                         .arg(frame.y())} +
                         encoder + QStringList{dir.filePath("padded.mp4")});
    };
    const std::vector<std::function<Run()>> roads{runOurs, runSameJob, runPadded};
    std::vector<std::vector<Run>> runs(roads.size());
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t j = 0; j < roads.size(); ++j) {
            const std::size_t road = (j + std::size_t(i)) % roads.size();  // each goes first in turn
            const Run run = roads[road]();
            if (run.wall < 0) {
                std::printf("a run failed\n");
                return 1;
            }
            runs[road].push_back(run);
        }
        std::printf("  round %d: ours %.1f s, the same job %.1f s, scale + pad %.1f s (load %.1f)\n", i + 1,
                    runs[0].back().wall, runs[1].back().wall, runs[2].back().wall, bench::loadAverage());
        std::fflush(stdout);
    }
    const auto medianOf = [&](std::size_t road) {
        std::vector<double> walls, cpus;
        for (const Run& run : runs[road]) walls.push_back(run.wall), cpus.push_back(run.cpu);
        return Run{bench::median(walls), bench::median(cpus)};
    };
    const Run mine = medianOf(0), cli = medianOf(1), padded = medianOf(2);
    const double frames = seconds * 30;
    std::printf("median of %d, taking turns:\n", rounds);
    const auto line = [&](const char* what, const Run& run) {
        std::printf("  %-46s %7.1f s  %6.1f fps  %5.2fx real time  %7.1f CPU-s\n", what, run.wall, frames / run.wall,
                    seconds / run.wall, run.cpu);
    };
    line("ours: MP4 export", mine);
    line("ffmpeg: the same job", cli);
    line("ffmpeg: scale + pad + x264 + aac", padded);
    std::printf("  ours: %.2fx real time (goal at least 1.0); %.2fx the same job's time, %.2fx its CPU; %.2fx the "
                "scale + pad command's time\n",
                seconds / mine.wall, mine.wall / cli.wall, mine.cpu / cli.cpu, mine.wall / padded.wall);
    // What two cores of their own could reach: a pipeline that keeps both
    // busy is real time while it needs under 2 CPU-s a second of movie.
    std::printf(
        "  CPU-s per second of movie: ours %.2f, the same job %.2f (real time on two free cores below 2.0); "
        "ours used %.2f cores while it ran\n",
        mine.cpu / seconds, cli.cpu / seconds, mine.cpu / mine.wall);

    // Both sides must draw the same pictures for the race to mean anything.
    for (const double at : {seconds * 0.08, seconds * 0.45, seconds * 0.7}) {
        const QString a = dir.filePath("ours.png"), b = dir.filePath("cli.png");
        const auto still = [&](const QString& movie, const QString& png) {
            return ffmpegSeconds({"-ss", QString::number(at), "-i", movie, "-frames:v", "1", "-y", png}) >= 0;
        };
        if (!still(ours, a) || !still(dir.filePath("cli.mp4"), b)) return 1;
        std::printf("  at %4.1f s our picture and the same job's differ by %.1f levels on average\n", at,
                    bench::meanDifference(QImage(a), QImage(b)));
    }

    // The quality: the same pictures through x264 at its defaults (how the
    // writer encoded before) and at the writer's settings, each alone.
    const QStringList bitRateArgs{"-b:v", QString::number(bitRate), "-threads", "3", "-an"};
    const Run before = ffmpegRun(QStringList{"-i", input, "-c:v", "libx264"} + bitRateArgs + QStringList{dir.filePath("defaults.mp4")});
    QStringList settings{"-i", input, "-c:v", "libx264", "-preset", MovieSettings::h264Preset};
    if (*MovieSettings::h264Params) settings << "-x264-params" << MovieSettings::h264Params;
    const Run now = ffmpegRun(settings + bitRateArgs + QStringList{dir.filePath("settings.mp4")});
    const double ssimOurs = ssim(ours, input), ssimBefore = ssim(dir.filePath("defaults.mp4"), input);
    if (before.wall < 0 || now.wall < 0 || ssimOurs < 0 || ssimBefore < 0) {
        std::printf("the quality runs failed\n");
        return 1;
    }
    std::printf("quality against the pictures the writer encodes, %lld b/s:\n", (long long)bitRate);
    std::printf("  SSIM ours %.5f, x264 at its defaults %.5f (goal: ours no lower)\n", ssimOurs, ssimBefore);
    std::printf("  x264 alone on them: at its defaults %.1f CPU-s, at the writer's settings (preset %s, %s) %.1f "
                "CPU-s, ratio %.2f\n",
                before.cpu, MovieSettings::h264Preset, MovieSettings::h264Params, now.cpu, now.cpu / before.cpu);

    // The MOV: HEVC at its default preset, the first 10 s.
    if (!RecordingStore::write(project(ExportSettings::Format::mov, seconds), package / "project.json")) return 1;
    const double mov = exportWith(package, root / "ours.mov");
    if (mov < 0) return 1;
    std::printf("%-40s %7.1f s  %6.1f fps  %5.2fx real time\n", "ours: MOV export of 10 s (libx265)", mov, 300 / mov,
                10 / mov);
    return 0;
}
