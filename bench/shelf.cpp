// One frame of the shelf's opening spring (closed on the notch to the Files
// card with three thumbnails), painted offscreen into a 560 x 236 picture at
// device pixel ratio 1 and 2: the median and 95th percentile over the
// spring's frames at 60 per second, next to a grab of a plain 560 x 236
// widget (QWidget::grab's steps at the same ratio). Goal: p95 at most 4 ms
// and at most 3x the plain widget's grab.
//
//   bench_shelf [rounds]   (SHELF_BENCH_PARTS=1 also times the shape without its content;
//                          SHELF_BENCH_KEEP=<folder> keeps the first round's frames)

#include "BenchSupport.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/FileWork.h"
#include "shelf/FilesView.h"
#include "shelf/ShelfView.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace pelmar;
using namespace pelmar::bench;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Milliseconds to paint `widget` into a fresh picture at `ratio`.
double paintOnce(QWidget& widget, qreal ratio, bool children = true, const char* keep = nullptr) {
    QElapsedTimer t;
    t.start();
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), children ? QWidget::DrawChildren : QWidget::RenderFlags());
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (keep) image.save(keep);
    return ms;
}

// What QWidget::grab does for an opaque widget, at any ratio: a pixmap of the
// widget's size (not cleared: the window background covers it), the window
// background and the children.
double grabOnce(QWidget& widget, qreal ratio) {
    QElapsedTimer t;
    t.start();
    QPixmap pixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    widget.render(&pixmap, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return double(t.nsecsElapsed()) / 1e6;
}

void writeLibrary() {
    const QColor colours[] = {QColor(230, 120, 90), QColor(90, 160, 220), QColor(130, 200, 120)};
    for (int i = 0; i < 3; ++i) {
        QImage image(1600, 1000, QImage::Format_RGB32);
        image.fill(colours[i]);
        image.save(QString::fromStdString((Capture::libraryFolder() / ("shot " + std::to_string(i) + ".png")).string()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir home;
    useHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    writeLibrary();

    ShelfView view;
    view.resize(560, 236);
    view.show();
    view.files()->reload();
    FileWork::waitForDone(30000);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QWidget plain;
    plain.resize(560, 236);
    plain.show();

    std::printf("shelf: opening spring, 560x236 offscreen, %d rounds\n", rounds);
    bool met = true;
    for (const qreal ratio : {1.0, 2.0}) {
        std::vector<double> frames, plainFrames, shapeFrames;
        for (int r = 0; r < rounds; ++r) {
            view.setExpanded(false, false);
            view.setExpanded(true, true);
            const double seconds = view.spring().settlingDuration();
            for (double t = 0; t <= seconds; t += 1.0 / 60) {
                view.seekAnimations(t);
                // SHELF_BENCH_KEEP=<folder> keeps the first round's frames as pictures to look at.
                QByteArray kept;
                if (const char* folder = std::getenv("SHELF_BENCH_KEEP"); folder && r == 0)
                    kept = QByteArray(folder) + "/shelf-x" + QByteArray::number(int(ratio)) + "-" +
                           QByteArray::number(int(t * 60 + 0.5)) + ".png";
                frames.push_back(paintOnce(view, ratio, true, kept.isEmpty() ? nullptr : kept.constData()));
                if (std::getenv("SHELF_BENCH_PARTS")) shapeFrames.push_back(paintOnce(view, ratio, false));
                plainFrames.push_back(grabOnce(plain, ratio));
            }
        }
        const double median = bench::median(frames), p95 = percentile(frames, 0.95);
        const double plainMedian = bench::median(plainFrames), plainP95 = percentile(plainFrames, 0.95);
        const double ratioToPlain = p95 / plainP95;
        if (!shapeFrames.empty())
            std::printf("  (the shape alone: median %.3f ms, p95 %.3f ms)\n", bench::median(shapeFrames),
                        percentile(shapeFrames, 0.95));
        const bool ok = p95 <= 4 && ratioToPlain <= 3;
        met = met && ok;
        std::printf("  ratio %.0f: %zu frames, median %.3f ms, p95 %.3f ms; plain widget median %.3f ms, p95 %.3f ms;"
                    " p95 %.2fx the plain widget (goal <= 4 ms and <= 3x): %s\n",
                    ratio, frames.size(), median, p95, plainMedian, plainP95, ratioToPlain, ok ? "met" : "NOT met");
    }
    return met ? 0 : 1;
}
