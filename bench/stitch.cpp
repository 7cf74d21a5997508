// Time to stitch one pair of scrolling-capture frames (signatures of both
// frames, the overlap search and stacking the new strip under the first
// frame) on one core, next to ImageMagick appending the same two frames.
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

    // The standard tool: ImageMagick appending the same two frames, read
    // from and written to uncompressed files so codecs do not dominate.
    QTemporaryDir dir;
    const QString tool = imageMagick();
    if (!dir.isValid() || tool.isEmpty()) {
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
    std::vector<double> theirs;
    for (int i = 0; i <= std::min(iterations, 10); ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(tool, {pa, pb, "-append", out});
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(5000);
            std::fprintf(stderr, "bench_stitch: %s failed: %s\n", qPrintable(tool),
                         process.readAllStandardError().constData());
            return 1;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (i > 0) theirs.push_back(ms);
    }
    const QImage theirResult(out);
    if (theirResult.height() != kHeight * 2) {
        std::fprintf(stderr, "bench_stitch: ImageMagick produced %dx%d\n", theirResult.width(),
                     theirResult.height());
        return 1;
    }

    const double mine = median(ours), other = median(theirs);
    std::printf("stitch pair %dx%d, move %d, core %d: pelmar %.2f ms per pair "
                "(signatures x2 + shift + compose), ImageMagick convert -append %.2f ms (process start and file I/O included), ratio %.3f\n",
                kWidth, kHeight, kMove, cpu, mine, other, mine / other);
    return 0;
}
