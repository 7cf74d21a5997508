// The export sheet from the user's side: Return on the form of a 60 s
// 1080p30 recording with one cut (10 s out of the middle) at export speed
// 1.5, until the result face shows. Next to it the ffmpeg command doing the
// same trim, speed and encode (libx264 at the writer's bit rate, AAC 160k,
// +faststart). Also the two ends of the wait: Return to the first progress
// step, and the last step to the result face. Then a backdrop swatch click
// until the preview shows the new picture, against the ffmpeg command
// drawing one frame on a padded backdrop by hand. Cores 0 and 1.
// Goals: the export at most 1.0x the command's time, both ends under 0.02x
// of it; the swatch at most 1.0x the command.
//
//   bench_export_sheet

#include "BenchSupport.h"
#include "CpuTime.h"
#include "../tests/render/DesktopPage.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "render/core/ExportWriter.h"
#include "render/core/Footage.h"
#include "video-editor/ExportOverlay.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/support/FakePlayer.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 60;
constexpr double kSpeed = 1.5;

// Runs the event loop until `done` holds or `limit` passes.
bool spinUntil(const std::function<bool()>& done, double limit) { return bench::waitUntil(done, limit); }

EditorProject cutProject() {
    EditorProject p;
    p.segments = {VideoSegment{QUuid::createUuid(), 0, 25, 1}, VideoSegment{QUuid::createUuid(), 35, kSeconds, 1}};
    p.background.presetName = QStringLiteral("None");
    p.background.padding = 0;
    p.background.cornerRadius = 0;
    p.autoZoomEnabled = false;
    p.cursor.look = CursorStyle::Look::hidden;
    p.exportSettings.speed = kSpeed;
    return p;
}

struct SheetTimes {
    double total = -1, firstStep = -1, lastStep = -1;
    double cpu = 0;  // seconds of CPU, all threads
    QString movie;  // the file written
};

// "frames, duration, size" of a movie's video track, as ffprobe counts them.
QString described(const QString& movie) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                            "stream=nb_read_packets,width,height:format=duration", "-of",
                                            "default=noprint_wrappers=1", movie});
    if (!probe.waitForFinished(-1) || probe.exitCode() != 0) return QStringLiteral("(ffprobe failed)");
    return QString::fromUtf8(probe.readAllStandardOutput()).simplified();
}

SheetTimes exportThroughTheSheet(const RecordingSession& session) {
    VideoEditorModel::Services services;
    services.players = [] { return std::make_unique<FakePlayer>(); };
    VideoEditorModel model(session, EditorRenderer::wrap(std::make_unique<CoreImageVideoRenderer>()), services);
    ExportOverlay sheet(model);
    sheet.resize(1280, 800);
    sheet.show();
    model.setExport(ExportState::form());
    QApplication::processEvents();

    QElapsedTimer timer;
    double first = -1, last = -1;
    QObject::connect(&model, &VideoEditorModel::exportChanged, &sheet, [&] {
        if (const auto* running = std::get_if<ExportState::Running>(&model.exportState().value)) {
            if (running->progress > 0 && first < 0) first = double(timer.nsecsElapsed()) / 1e9;
            if (running->progress > 0) last = double(timer.nsecsElapsed()) / 1e9;
        }
    });
    // The editor's preview has loaded the media libraries by the time the
    // sheet shows; the fake player here has not, so they load off the clock.
    if (!renderMedia()) return {};
    const double cpuBefore = cputime::ofSelf();
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &press);
    if (!spinUntil([&] { return sheet.face() == ExportOverlay::Face::done || sheet.face() == ExportOverlay::Face::failed; },
                   3600))
        return {};
    const double total = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = cputime::ofSelf() - cpuBefore;
    if (sheet.face() != ExportOverlay::Face::done) {
        std::printf("export failed: %s\n", qPrintable(std::get<ExportState::Failed>(model.exportState().value).message));
        return {};
    }
    const QString movie = model.exportURL() ? QString::fromStdString(model.exportURL()->string()) : QString();
    return {total, first, total - last, cpu, movie};
}

// A swatch click until the active player shows a frame of the new backdrop.
double swatchToPicture(const RecordingSession& session) {
    VideoEditorModel model(session, EditorRenderer::wrap(std::make_unique<CoreImageVideoRenderer>()));
    BackgroundPane pane(model);
    pane.resize(288, 600);
    pane.show();
    // The opening's preview first.
    if (!spinUntil([&] { return !model.playback().activePlayer()->frame().isNull(); }, 120)) return -1;
    spinUntil([] { return false; }, 1);
    BackdropSwatch* target = nullptr;
    for (BackdropSwatch* s : pane.swatches())
        if (s->preset().name != model.project().background.presetName && s->preset().name != QLatin1String("None"))
            target = s;
    if (!target) return -1;
    model.edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.08; });
    spinUntil([] { return false; }, 2);
    const QImage padded = model.playback().activePlayer()->frame();
    QElapsedTimer timer;
    timer.start();
    target->click();
    if (!spinUntil([&] {
            const QImage now = model.playback().activePlayer()->frame();
            return !now.isNull() && now.pixel(2, 2) != padded.pixel(2, 2);
        }, 60))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    bench::useHome(dir.path());
    const fs::path package = bench::emptyPackage(dir);
    const fs::path screen = package / "screen.mov";

    std::printf("making a 60 s 1080p30 recording with the ffmpeg command...\n");
    std::fflush(stdout);
    if (bench::ffmpegSeconds({"-f", "lavfi", "-i",
                              QStringLiteral("sine=frequency=440:sample_rate=48000:d=%1").arg(kSeconds),
                              "-filter_complex", test::desktopPage({1920, 1080}, kSeconds), "-map", "[v]", "-map",
                              "0:a", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                              "-ac", "2", QString::fromStdString(screen.string())}) < 0)
        return 1;
    RecordingSession take = bench::wanderingPointerTake(kSeconds);
    take.folderName = QStringLiteral("Take");
    if (!RecordingStore::write(take, package / "session.json")) return 1;
    if (!RecordingStore::write(cutProject(), package / "project.json")) return 1;
    const auto loaded = RecordingSession::load(package);
    if (!loaded) return 1;
    const std::int64_t bitRate = ExportWriter::bitRate({1920, 1080});

    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to cores 0 and 1\n");
    std::printf("cores 0 and 1; 1920x1080, %lld b/s, cut 25-35 s, speed %.1f\n", (long long)bitRate, kSpeed);
    std::fflush(stdout);

    const SheetTimes sheet = exportThroughTheSheet(*loaded);
    const QString graph =
        QStringLiteral("[0:v]trim=0:25,setpts=PTS-STARTPTS[v1];[0:v]trim=35:60,setpts=PTS-STARTPTS[v2];"
                       "[0:a]atrim=0:25,asetpts=PTS-STARTPTS[a1];[0:a]atrim=35:60,asetpts=PTS-STARTPTS[a2];"
                       "[v1][a1][v2][a2]concat=n=2:v=1:a=1[v][a];"
                       "[v]setpts=PTS/%1,fps=30,format=yuv420p[vout];[a]atempo=%1[aout]")
            .arg(kSpeed);
    const double cliCpuBefore = cputime::ofChildren();
    const double cli = bench::ffmpegSeconds(
        {"-i", QString::fromStdString(screen.string()), "-filter_complex", graph, "-map", "[vout]", "-map", "[aout]",
         "-c:v", "libx264", "-b:v", QString::number(bitRate), "-c:a", "aac", "-b:a", "160k", "-movflags",
         "+faststart", dir.filePath("cli.mp4")});
    const double cliCpu = cputime::ofChildren() - cliCpuBefore;
    if (sheet.total < 0 || cli < 0) {
        std::printf("a run failed\n");
        return 1;
    }
    std::printf("%-46s %7.2f s\n", "ours: Return to the result face", sheet.total);
    std::printf("%-46s %7.3f s  (%.4fx of the total)\n", "  Return to the first progress step", sheet.firstStep,
                sheet.firstStep / sheet.total);
    std::printf("%-46s %7.3f s  (%.4fx of the total)\n", "  last progress step to the result face", sheet.lastStep,
                sheet.lastStep / sheet.total);
    std::printf("%-46s %7.2f s\n", "ffmpeg: the same trim, speed and encode", cli);
    std::printf("ratio ours/ffmpeg: %.2f (goal <= 1.0)\n", sheet.total / cli);
    // Less bent by other work on the two cores than the wall times.
    std::printf("CPU seconds: ours %.2f, ffmpeg %.2f, ratio %.2f\n", sheet.cpu, cliCpu, sheet.cpu / cliCpu);
    std::printf("ours:   %s\nffmpeg: %s\n", qPrintable(described(sheet.movie)),
                qPrintable(described(dir.filePath("cli.mp4"))));

    // A swatch click against one padded frame by hand.
    const double swatch = swatchToPicture(*loaded);
    const int pad = int(std::lround(0.08 * 1920));
    const double byHand = bench::ffmpegSeconds(
        {"-ss", "12", "-i", QString::fromStdString(screen.string()), "-vf",
         QStringLiteral("scale=%1:%2,pad=1920:1080:%3:%4:color=0x7fb591")
             .arg(1920 - 2 * pad)
             .arg(1080 - 2 * pad * 1080 / 1920)
             .arg(pad)
             .arg(pad * 1080 / 1920),
         "-frames:v", "1", dir.filePath("frame.png")});
    if (swatch < 0 || byHand < 0) {
        std::printf("the swatch run failed\n");
        return 1;
    }
    std::printf("%-46s %7.3f s\n", "ours: swatch click to the rebuilt picture", swatch);
    std::printf("%-46s %7.3f s\n", "ffmpeg: one frame on a padded backdrop", byHand);
    std::printf("ratio ours/ffmpeg: %.2f (goal <= 1.0)\n", swatch / byHand);
    return 0;
}
