// One output frame of an edited recording: milliseconds per frame (median
// and 95th percentile) on one thread for a 1920x1080 screen at 1080p and
// 2160p, bare (backdrop, scale and rounded mask) and with everything (zoom,
// blur, three marks, pointer, click ring and a "Smooth skin" camera bubble).
// Next to it the ffmpeg command line composes the bare frame from the same
// backdrop, screen and mask (zoompan, alphamerge, overlay; one thread), its
// reading of the inputs timed apart and taken off.
// Goals: everything within 16.7 ms at 1080p; bare ahead of ffmpeg. Times
// are CPU time (ours on the calling thread, ffmpeg's of the process), which
// a machine busy with other work disturbs far less than the clock on the wall.
//
//   bench_recipe [frames at 1080p]

#include "BenchSupport.h"
#include "annotate/core/Backdrop.h"
#include "render/core/FrameRecipe.h"
#include "render/core/OutputSize.h"
#include "render/core/OutputSpace.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

using namespace pelmar;
using namespace pelmar::bench;

namespace {

// The Qt application must exist before this runs, because drawing text needs its font database.
// Text rows run from y = 520 to 996, and the squares fill 20 columns by 10 rows.
QImage screen() {
    QImage image = Backdrop::sampleImage({1920, 1080});
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 44));
    for (int y = 520; y < 1000; y += 28)
        painter.drawText(60, y, QStringLiteral("The quick brown fox jumps over the lazy dog, line %1").arg(y));
    // Squares of 32 pixels on a 36 pixel pitch leave gaps of 4. As 47 and 360 share no factor, the
    // 200 hues all differ: i = 8 gives 376 % 360 = 16.
    for (int i = 0; i < 200; ++i)
        painter.fillRect(QRect(1100 + (i % 20) * 36, 500 + (i / 20) * 36, 32, 32),
                         QColor::fromHsv(i * 47 % 360, 180, 220));
    return image;
}

QImage camera() {
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(60, 70, 90));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(224, 172, 138));
    painter.drawEllipse(QPointF(600, 330), 170, 210);
    return image;
}

// Only the end is set, so the start keeps its default. An end of 1000 lies far beyond the times
// that a default run asks for, about 10 to 14.
TimedMark mark(MarkShape shape) {
    TimedMark m;
    m.shape = std::move(shape);
    m.end = 1000;
    return m;
}

// Both variants share the quality. The bare one returns early with pointer and click highlights
// switched off, as a default project would still carry a cursor style.
EditorProject project(bool everything, ExportSettings::Quality quality) {
    EditorProject p;
    p.exportSettings.quality = quality;
    p.cursor.look = CursorStyle::Look::hidden;
    p.cursor.highlightsClicks = false;
    if (!everything) return p;
    // Undoes the two cursor settings above, so pointer and click ring are drawn with their default
    // style.
    p.cursor = CursorStyle{};
    p.zooms = {ZoomSegment{QUuid(), 0, 1000, 1.6, {0.45, 0.5}, false, true}};
    p.marks = {mark({Mark::Kind::blur, {1100, 500}, {1500, 700}}),
               mark({Mark::Kind::arrow, {400, 700}, {800, 450}, {}, {}, 0xE8705A, 12}),
               mark({Mark::Kind::rect, {700, 300}, {1100, 500}, {}, {}, 0x5B7BE8, 12}),
               mark({Mark::Kind::text, {600, 800}, {}, {}, QStringLiteral("Click here"), 0x2A2E35, 12})};
    p.camera.filter = CameraFilter::smoothSkin;
    return p;
}

// The samples are 0.05 s apart and end at 499.95 s. Only x moves, swaying between 0.35 and 0.45.
RecordingSession session() {
    RecordingSession s;
    for (int i = 0; i < 10000; ++i)  // a click every 0.4 s keeps a ring on screen
        s.cursor.append({i * 0.05, {0.4 + 0.05 * std::sin(i * 0.01), 0.5}, i % 8 == 0, false});
    return s;
}

// Work handed to other threads is not counted here. Only the difference between two readings on
// the same thread means anything.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The system adds a child's time only once that child has ended and been waited for, so read this
// after the wait. It sums over all such children; a cost is the difference of two readings.
double childrenSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The times are in milliseconds. The stage travels along so that ffmpeg can compose from the very
// backdrop and mask used here.
struct Figures {
    double median, p95;
    QSize output;
    FrameRecipe::Stage stage;
};

// Project, stage and recipe are built once, outside the timed part. At least one frame must be
// asked for, since the percentile index is taken from size - 1.
Figures measure(bool everything, ExportSettings::Quality quality, int frames, const QImage& picture,
                const QImage& cam) {
    const EditorProject p = project(everything, quality);
    const QSize output = OutputSize::of(p, picture.size());
    const auto stage = FrameRecipe::makeStage(p, picture.size(), output);
    if (!stage) std::exit(1);
    const FrameRecipe recipe(p, session(), *stage);
    std::vector<double> times;
    std::size_t checksum = 0;
    for (int i = 0; i < frames + 3; ++i) {
        const double start = threadMs();
        // The time starts at 10 s and advances by 1/30 s, so the first frame that counts, i = 3,
        // shows 10.1 s. Bare frames get a null camera image.
        const QImage frame = recipe.image(picture, everything ? cam : QImage(), 10 + i / 30.0);
        const double ms = threadMs() - start;
        // Reading a pixel after the clock has stopped keeps each frame in use without adding to
        // its time.
        checksum += frame.pixel(output.width() / 2, output.height() / 2);
        if (i >= 3) times.push_back(ms);  // the first frames warm caches and fonts
    }
    // The percentile below is picked by position and needs sorted times: 120 frames give 119 *
    // 0.95 = 113.05, so index 113.
    std::sort(times.begin(), times.end());
    if (checksum == 42) std::puts("");
    return {median(times), times[std::size_t(double(times.size() - 1) * 0.95)], output, *stage};
}

// Rows are written one by one because QImage pads scan lines to four bytes, while raw video has
// none: a gray row 1501 pixels wide occupies 1504 bytes in memory. Pixels must take whole bytes.
bool writeRaw(const QString& path, const QImage& image) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    for (int y = 0; y < image.height(); ++y)
        file.write(reinterpret_cast<const char*>(image.constScanLine(y)),
                   qsizetype(image.width()) * (image.depth() / 8));
    return file.error() == QFile::NoError;
}

// CPU seconds that ffmpeg takes for `args`; a negative number when it fails.
double ffmpeg(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double start = childrenSeconds();
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    // Waits up to five minutes. A program that cannot be started also ends up here.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        // Waiting after the kill collects the child now, so its time cannot slip into the next
        // measurement.
        process.waitForFinished();
        return -1;
    }
    return childrenSeconds() - start;
}

// ffmpeg's milliseconds per bare frame, composing `frames` frames; negative when it fails.
double ffmpegBare(const QTemporaryDir& dir, const QImage& picture, const FrameRecipe::Stage& stage, int frames) {
    // Rounds outwards to whole pixels: x = 10.4 with width 99.2 becomes 10 to 110, width 100.
    // Scaled screen, mask and overlay position all use this one rectangle, as alphamerge needs
    // inputs of equal size.
    const QRect frame = OutputSpace::flipped(stage.frame, stage.outputSize.height()).toAlignedRect();
    const QString screenRaw = dir.filePath("screen.raw"), baseRaw = dir.filePath("base.raw"),
                  maskRaw = dir.filePath("mask.raw");
    // On a little-endian machine ARGB32 lies in memory as blue, green, red, alpha, which is the
    // bgra declared for the inputs.
    if (!writeRaw(screenRaw, picture.convertToFormat(QImage::Format_ARGB32)) ||
        !writeRaw(baseRaw, stage.base.convertToFormat(QImage::Format_ARGB32)) ||
        !writeRaw(maskRaw, bench::alphaAsGray(stage.mask.copy(frame))))
        return -1;
    const auto size = [](QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    // Each file holds a single picture, looped without end; the frame limit stops the run. The
    // order here fixes the graph's labels: 0 screen, 1 backdrop, 2 mask.
    const QStringList inputs{
        "-threads", "1", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size(picture.size()),
        "-i", screenRaw, "-threads", "1", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
        size(stage.outputSize), "-i", baseRaw, "-threads", "1", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt",
        "gray", "-s", size(frame.size()), "-i", maskRaw};
    const QStringList single{"-filter_threads", "1", "-filter_complex_threads", "1", "-threads", "1"};
    const QString n = QString::number(frames);
    // zoompan at zoom 1 only scales the screen to the frame's size, giving one picture out for
    // each one in. The mask then becomes its alpha before it goes over the backdrop.
    const QString graph =
        QStringLiteral("[0:v]format=rgba,zoompan=z=1:d=1:fps=30:s=%1[v];[2:v]format=gray[m];[v][m]alphamerge[vm];"
                       "[1:v][vm]overlay=x=%2:y=%3:format=rgb:shortest=1,format=bgra[out]")
            .arg(size(frame.size()))
            .arg(frame.x())
            .arg(frame.y());
    // Pulls the same number of frames from the same three inputs through filters that do nothing,
    // which leaves the cost of starting and reading.
    const double reading = ffmpeg(inputs + single +
                                  QStringList{"-filter_complex", "[0:v]null[a];[1:v]null[b];[2:v]null[c]", "-map",
                                              "[a]", "-map", "[b]", "-map", "[c]", "-frames:v", n, "-f", "null", "-"});
    const double composing = ffmpeg(inputs + single +
                                    QStringList{"-filter_complex", graph, "-map", "[out]", "-frames:v", n, "-f", "null",
                                                "-"});
    // Checked before subtracting, since two failures would give -1 - -1 = 0 and pass for a result.
    if (reading < 0 || composing < 0) return -1;
    // For example, 3.0 s composing less 0.6 s reading over 120 frames is 20 ms a frame.
    return (composing - reading) * 1000 / frames;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to 10. The 2160p runs take a third of this,
    // so they time at least 3 frames.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    const int cpu = pinToOneCore();
    std::printf("one thread, core %d; 1920x1080 screen on \"Sage gradient\"\n", cpu);
    const QImage picture = screen(), cam = camera();

    Figures bare1080;
    for (const auto& [quality, label, count] : {std::tuple{ExportSettings::Quality::p1080, "1080p", frames},
                                                 std::tuple{ExportSettings::Quality::k4, "2160p", frames / 3}}) {
        for (bool everything : {false, true}) {
            const Figures f = measure(everything, quality, count, picture, cam);
            std::printf("recipe %s %-10s %dx%d: median %6.2f ms, p95 %6.2f ms\n", label,
                        everything ? "everything" : "bare", f.output.width(), f.output.height(), f.median, f.p95);
            // Kept for the ffmpeg comparison after the loops, which needs its stage and its
            // median.
            if (!everything && quality == ExportSettings::Quality::p1080) bare1080 = f;
        }
    }

    QTemporaryDir dir;
    const double cli = dir.isValid() ? ffmpegBare(dir, picture, bare1080.stage, frames) : -1;
    if (cli < 0) {
        std::printf("ffmpeg: could not run the comparison\n");
        return 1;
    }
    std::printf("ffmpeg 1080p bare %dx%d: %6.2f ms a frame (reading taken off)\n", bare1080.output.width(),
                bare1080.output.height(), cli);
    // Below 1 the recipe is faster: 6 ms against 12 ms prints 0.50. Ours is a median, ffmpeg's a
    // mean over its whole run.
    std::printf("ratio recipe/ffmpeg (bare 1080p median): %.2f\n", bare1080.median / cli);
    return 0;
}
