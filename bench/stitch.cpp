// Time to stitch one pair of scrolling-capture frames (signatures of both
// frames, the overlap search and stacking the new strip under the first
// frame) on one core, next to a peer doing the same work with standard
// tools: ImageMagick's compare finds where the top of the second frame lies
// in the first (-subimage-search), and convert appends the new rows.
//
//   bench_stitch [iterations]

#include "BenchSupport.h"
#include "shell/core/Stitcher.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

using namespace pelmar::bench;

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 1600;
constexpr int kMove = 640;

// A page of coloured text-like bars on white, tall enough for two frames.
QImage makePage() {
    QImage page(kWidth, kHeight + kMove, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    std::mt19937 random(42);
    QPainter painter(&page);
    for (int i = 0; i < page.width() * page.height() / 500; ++i) {
        const int x = int(random() % kWidth), y = int(random() % unsigned(page.height()));
        const int w = int(random() % 160 + 8), h = int(random() % 14 + 2);
        painter.fillRect(x, y, w, h, QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
    }
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int cpu = pinToOneCore();

    const QImage page = makePage();
    const QImage a = page.copy(0, 0, kWidth, kHeight);
    const QImage b = page.copy(0, kMove, kWidth, kHeight);

    // Ours: one pair as the capture loop handles it.
    std::vector<double> ours;
    std::optional<QImage> joined;
    for (int i = 0; i <= iterations; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<pelmar::Stitcher::Rows> ra = pelmar::Stitcher::rows(a);
        const std::optional<pelmar::Stitcher::Rows> rb = pelmar::Stitcher::rows(b);
        if (!ra || !rb) {
            std::fprintf(stderr, "bench_stitch: no signatures\n");
            return 1;
        }
        const pelmar::Stitcher::Shift found = pelmar::Stitcher::shift(*ra, *rb, std::nullopt);
        if (found != pelmar::Stitcher::Shift::by(kMove)) {
            std::fprintf(stderr, "bench_stitch: found %s, expected by(%d)\n", found.text().c_str(), kMove);
            return 1;
        }
        const int n = int(found.rows);
        joined = pelmar::Stitcher::compose(a, {b.copy(0, kHeight - n, kWidth, n)});
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!joined || joined->height() != kHeight + kMove) {
            std::fprintf(stderr, "bench_stitch: composition failed\n");
            return 1;
        }
        if (i > 0) ours.push_back(ms);  // the first run warms the caches
    }

    // The peer, on one thread: the overlap search, then the join, each a
    // process reading and writing uncompressed files.
    QTemporaryDir dir;
    const QString convert = imageMagick(), compare = imageMagickTool("compare");
    if (!dir.isValid() || convert.isEmpty() || compare.isEmpty()) {
        std::fprintf(stderr, "bench_stitch: ImageMagick or a temporary folder is missing\n");
        return 1;
    }
    const QString pa = dir.filePath("a.ppm"), pb = dir.filePath("b.ppm"), out = dir.filePath("out.ppm");
    if (!a.save(pa, "PPM") || !b.save(pb, "PPM")) {
        std::fprintf(stderr, "bench_stitch: could not write the frames\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAGICK_THREAD_LIMIT", "1");
    env.insert("OMP_NUM_THREADS", "1");
    const auto run = [&](const QString& tool, const QStringList& args) -> std::optional<QByteArray> {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(tool, args);
        // compare ends with 1 when the pictures differ, which a search expects.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() > 1) {
            process.kill();
            process.waitForFinished(5000);
            std::fprintf(stderr, "bench_stitch: %s failed: %s\n", qPrintable(tool),
                         process.readAllStandardError().constData());
            return std::nullopt;
        }
        return process.readAllStandardError();
    };
    constexpr int kStrip = 64;  // rows of the second frame searched for in the first
    std::vector<double> theirs;
    int found = -1;
    for (int i = 0; i <= std::min(iterations, 5); ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto said = run(compare, {"-metric", "AE", "-subimage-search", pa,
                                        QStringLiteral("%1[%2x%3+0+0]").arg(pb).arg(kWidth).arg(kStrip), "null:"});
        if (!said) return 1;
        // "<metric> @ x,y": where the strip lies in the first frame.
        const QByteArray at = said->mid(said->lastIndexOf('@') + 1).trimmed();
        found = at.mid(at.indexOf(',') + 1).toInt();
        // The strip starts `found` rows down the first frame: the second
        // frame's last `found` rows are new.
        if (found <= 0 || !run(convert, {pa, QStringLiteral("%1[%2x%3+0+%4]").arg(pb).arg(kWidth).arg(found).arg(kHeight - found),
                                         "-append", out}))
            return 1;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (i > 0) theirs.push_back(ms);
    }
    const QImage theirResult(out);
    if (found != kMove || theirResult.height() != kHeight + kMove) {
        std::fprintf(stderr, "bench_stitch: the peer found %d rows and made %dx%d\n", found, theirResult.width(),
                     theirResult.height());
        return 1;
    }

    const double mine = median(ours), other = median(theirs);
    std::printf("stitch pair %dx%d, move %d, core %d\n", kWidth, kHeight, kMove, cpu);
    std::printf("  pelmar  %9.2f ms per pair (signatures x2 + shift search + compose, in memory)\n", mine);
    std::printf("  peer    %9.2f ms per pair (ImageMagick compare -subimage-search of a %d-row strip + convert -append;\n"
                "                            process starts and PPM files included)\n", other, kStrip);
    std::printf("  ratio   %9.3f (pelmar / peer)\n", mine / other);
    return 0;
}
