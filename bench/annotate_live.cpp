// Live annotation: the download of two 1920x1080 displays holding 200 pen
// strokes each (drawings that have been on screen), on white, written as PNG
// files, next to ImageMagick convert drawing the same polylines on white and
// writing PNG. Goal: at most 0.25x convert's time. Also the repaints of a
// 3840x2160 overlay whose 200 strokes are all fading, with and without a
// compositor; goal under 8 ms for a fade step.
//
//   bench_annotate_live [our runs] [convert runs]

#include "BenchSupport.h"
#include "annotate/core/AnnotationDownload.h"
#include "annotate/core/LiveAnnotationState.h"
#include "shell/core/PngEncoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace pelmar;
using namespace pelmar::bench;

namespace {

constexpr int kStrokes = 200;
const QSize kDisplay(1920, 1080);
const Clock::TimePoint kNow = Clock::TimePoint{} + std::chrono::hours(500000);

// 200 hand-drawn pen strokes: wandering paths of 20 to 60 samples a few
// points apart, in the palette's inks and the three widths.
AnnotationLayer drawing(QSize area, quint32 seed, bool fades) {
    QRandomGenerator rng(seed);
    AnnotationLayer layer;
    for (int s = 0; s < kStrokes; ++s) {
        QPointF p(rng.bounded(area.width()), rng.bounded(area.height()));
        double heading = rng.bounded(6.283);
        const StrokeStyle style{AnnotationTool::pen, LiveAnnotationState::palette()[std::size_t(s % 5)],
                                LiveAnnotationState::strokeWidth(s % 3), fades};
        layer.press(p, style, kNow);
        const int samples = 20 + int(rng.bounded(41));
        for (int i = 0; i < samples; ++i) {
            heading += rng.bounded(0.8) - 0.4;
            p += QPointF(std::cos(heading), std::sin(heading)) * (2 + rng.bounded(4.0));
            p.setX(std::clamp(p.x(), 0.0, double(area.width())));
            p.setY(std::clamp(p.y(), 0.0, double(area.height())));
            layer.drag(p);
        }
        layer.release(kNow);
    }
    return layer;
}

// The same strokes in convert's arguments, one -draw each, drawn as ours are.
QStringList drawArguments(const AnnotationLayer& layer) {
    QStringList args{"-fill", "none"};
    for (const AnnotationStroke& s : layer.strokes()) {
        QString line = QStringLiteral("stroke-linejoin round stroke-linecap round polyline");
        for (const QPointF& p : AnnotationStroke::smoothed(s.points))
            line += QStringLiteral(" %1,%2").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
        args << "-stroke" << s.color.name(QColor::HexRgb) << "-strokewidth" << QString::number(s.width) << "-draw" << line;
    }
    return args;
}

double ours(const std::vector<AnnotationLayer>& displays, const QString& folder, int runs) {
    // The drawings have been on screen: the overlays painted them once.
    for (const AnnotationLayer& layer : displays) {
        QImage screen(kDisplay, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&screen);
        layer.paintOverlay(painter, QRegion(QRect(QPoint(0, 0), kDisplay)), {}, kDisplay, kNow);
    }
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        std::vector<QByteArray> pngs;
        for (const AnnotationLayer& layer : displays) {
            const QImage image = layer.render(Qt::white, QSizeF(kDisplay), 1.0, kNow);
            if (auto png = encodePng(image)) pngs.push_back(*std::move(png));
        }
        const auto result = AnnotationDownload::write(std::filesystem::path(folder.toStdString()),
                                                      QStringLiteral("run %1").arg(run), pngs);
        if (result.failure || result.written.size() != displays.size()) {
            std::fprintf(stderr, "bench_annotate_live: our download failed\n");
            std::exit(1);
        }
        if (run > 0) times.push_back(double(timer.nsecsElapsed()) / 1e6);  // the first run warms caches
    }
    return median(times);
}

double theirs(const QString& tool, const std::vector<QStringList>& draws, const QString& folder, int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (std::size_t d = 0; d < draws.size(); ++d) {
            QProcess process;
            process.start(tool, QStringList{"-size", QStringLiteral("%1x%2").arg(kDisplay.width()).arg(kDisplay.height()),
                                            "xc:white"} +
                                    draws[d] + QStringList{QStringLiteral("%1/im-%2-%3.png").arg(folder).arg(run).arg(d)});
            if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
                process.exitCode() != 0) {
                process.kill();
                process.waitForFinished(5000);
                std::fprintf(stderr, "bench_annotate_live: convert failed: %s\n", process.readAllStandardError().constData());
                std::exit(1);
            }
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// One paint pass of a 3840x2160 overlay whose strokes are all half faded:
// what a fade step repaints, and the whole overlay. Without a compositor the
// overlay is opaque and lays the frozen screen under the strokes; with one it
// clears to transparent.
struct Repaints {
    double step, whole;
};

Repaints repaint(bool composited, int runs) {
    const QSize size(3840, 2160);
    const AnnotationLayer layer = drawing(size, 7, true);
    QImage frozen;
    if (!composited) {
        frozen = QImage(size, QImage::Format_RGB32);
        frozen.fill(QColor(40, 80, 120));
    }
    QImage backing(size, composited ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const Clock::TimePoint at = kNow + std::chrono::milliseconds(3400);
    const auto time = [&](const QRegion& region) {
        std::vector<double> times;
        for (int run = 0; run <= runs; ++run) {  // the first run also draws the stroke pictures
            QElapsedTimer timer;
            timer.start();
            {
                QPainter painter(&backing);
                painter.setClipRegion(region);  // as the window system clips a paint event
                layer.paintOverlay(painter, region, frozen, size, at);
            }
            if (run > 0) times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        return median(times);
    };
    return {time(layer.fadingArea()), time(QRegion(QRect(QPoint(0, 0), size)))};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int convertRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const QString tool = imageMagick();
    QTemporaryDir dir;
    if (!dir.isValid() || tool.isEmpty()) {
        std::fprintf(stderr, "bench_annotate_live: ImageMagick or a temporary folder is missing\n");
        return 1;
    }
    const std::vector<AnnotationLayer> displays{drawing(kDisplay, 1, false), drawing(kDisplay, 2, false)};
    std::vector<QStringList> draws;
    for (const AnnotationLayer& layer : displays) draws.push_back(drawArguments(layer));

    std::printf("two %dx%d displays, %d pen strokes each, on white, PNG files written\n", kDisplay.width(),
                kDisplay.height(), kStrokes);
    const double mine = ours(displays, dir.path(), runs);
    const double other = theirs(tool, draws, dir.path(), convertRuns);
    std::printf("download: pelmar %.0f ms, convert %.0f ms, ratio %.3f (goal <= 0.25)\n", mine, other, mine / other);
    for (const bool composited : {false, true}) {
        const Repaints r = repaint(composited, runs * 4);
        std::printf("fading overlay at 3840x2160, %d strokes, %s: a fade step's repaint %.2f ms (goal < 8 ms), "
                    "the whole overlay %.2f ms\n",
                    kStrokes, composited ? "with a compositor" : "frozen screen", r.step, r.whole);
    }
    if (qEnvironmentVariableIsSet("PELMAR_BENCH_KEEP")) {
        const QString keep = qEnvironmentVariable("PELMAR_BENCH_KEEP");
        QFile::copy(dir.filePath("im-0-0.png"), keep + "/live-im.png");
        QFile::copy(dir.filePath("Annotation run 1.png"), keep + "/live-ours.png");
    }
    return 0;
}
