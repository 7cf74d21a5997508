// The screenshot editor's Copy of a 3840x2160 screenshot cropped to 3000x1700
// and framed on "Dusk" (padding 0.12, corners 0.018, shadow, 16:9): the
// flattened picture encoded as PNG bytes, timed through Editor::copyFlattened.
// ImageMagick's convert does the same crop, rounded corners, drop shadow and
// gradient canvas from the PNG file and writes PNG. Goal: at most 0.05x
// convert's time, each side with its own threads. Also one repaint of the
// canvas at the deepest zoom with that backdrop; goal under 16 ms.
//
//   bench_annotate_copy [our copies] [convert runs]

#include "AnnotateBench.h"
#include "BenchSupport.h"
#include "annotate/CanvasView.h"
#include "annotate/Editor.h"
#include "annotate/SwatchButton.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace pelmar;
using namespace pelmar::bench;

namespace {

const QRect kCrop(420, 230, 3000, 1700);

// An editor on the shot, cropped and framed as the benchmark needs.
Editor* framedEditor(const QImage& shot, const QString& file) {
    Editor::open(shot, file.toStdString());
    Editor* editor = Editor::openEditors().back();
    editor->canvas()->showCrop(kCrop);
    for (SwatchButton* swatch : demoDescendants<SwatchButton>(editor->backdropBar()))
        if (swatch->preset().name == u"Dusk") editor->pickBackdrop(swatch);
    editor->setPadding(0.12);
    editor->pickRatio(1);  // 16:9
    return editor;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const QString tool = imageMagick();
    QTemporaryDir dir;
    if (!dir.isValid() || tool.isEmpty()) {
        std::fprintf(stderr, "bench_annotate_copy: ImageMagick or a temporary folder is missing\n");
        return 1;
    }
    useHome(dir.path());
    FakeWorkspace workspace;
    Workspace::install(&workspace);

    const QImage shot = screenshot();
    const QString file = dir.filePath("shot.png");
    if (!shot.save(file)) return 1;

    std::vector<double> times;
    QSize copied;
    for (int i = 0; i <= copies; ++i) {
        Editor* editor = framedEditor(shot, file);
        QElapsedTimer timer;
        timer.start();
        editor->copyFlattened();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        const QMimeData* data = QApplication::clipboard()->mimeData();
        if (!data || !data->hasFormat("image/png")) {
            std::fprintf(stderr, "bench_annotate_copy: nothing on the clipboard\n");
            return 1;
        }
        copied = QImage::fromData(data->data("image/png"), "PNG").size();
        if (i > 0) times.push_back(ms);  // the first copy warms caches and threads
    }
    const double ours = median(times);

    // The same frame with convert: crop, round the corners, cast the shadow
    // (the backdrop's blur, offset and strength), then centre it on the
    // gradient canvas of the framed size.
    Backdrop backdrop;
    backdrop.preset = Backdrop::presetNamed(u"Dusk");
    backdrop.padding = 0.12;
    backdrop.ratio = Backdrop::Ratio::wide;
    const QSize canvas = backdrop.canvasSize(kCrop.size());
    const double longer = std::max(kCrop.width(), kCrop.height());
    const double u = backdrop.padding * longer;
    const int radius = int(std::lround(backdrop.cornerRadius * longer));
    const QString size = QString("%1x%2").arg(kCrop.width()).arg(kCrop.height());
    const QStringList ops{
        "-crop", QString("%1+%2+%3").arg(size).arg(kCrop.x()).arg(kCrop.y()), "+repage",
        "(", "-size", size, "xc:black", "-fill", "white", "-draw",
        QString("roundrectangle 0,0 %1,%2 %3,%3").arg(kCrop.width() - 1).arg(kCrop.height() - 1).arg(radius), ")",
        "-alpha", "off", "-compose", "CopyOpacity", "-composite",
        "(", "+clone", "-background", "black", "-shadow",
        QString("32x%1+0+%2").arg(0.55 * u / 2, 0, 'f', 1).arg(int(std::lround(0.22 * u))), ")",
        "+swap", "-background", "none", "-compose", "over", "-layers", "merge", "+repage",
        "(", "-size", QString("%1x%2").arg(canvas.width()).arg(canvas.height()), "-define", "gradient:angle=155",
        "gradient:#C86DD7-#6A5AE0", ")",
        "+swap", "-gravity", "center", "-compose", "over", "-composite"};
    const double theirs = convert(tool, file, dir.filePath("framed-im.png"), ops, runs, false);
    const QSize theirSize = QImage(dir.filePath("framed-im.png")).size();

    // One repaint at the deepest zoom: the visible part of the framed shot.
    Editor* editor = framedEditor(shot, file);
    CanvasView* view = editor->canvas();
    view->resize(1060, 620);
    view->zoomBy(1e6);
    QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    for (int i = 0; i <= 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        view->render(&target);
        if (i > 0) paints.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double paint = median(paints);

    std::printf("copy of a %dx%d screenshot cropped to %dx%d on Dusk (padding 0.12, 16:9): flatten and PNG bytes, "
                "each side with its own threads\n",
                kWidth, kHeight, kCrop.width(), kCrop.height());
    std::printf("output: pelmar %dx%d, convert %dx%d\n", copied.width(), copied.height(), theirSize.width(),
                theirSize.height());
    std::printf("time: pelmar %.0f ms, convert %.0f ms, ratio %.3f (goal <= 0.05)\n", ours, theirs, ours / theirs);
    std::printf("canvas repaint at %.0f%% zoom with the backdrop, %dx%d view: %.2f ms, %.2f of a 16 ms frame "
                "(goal < 1)\n",
                view->model().displayScale() * 100, view->width(), view->height(), paint, paint / 16);
    editor->cancel();
    Workspace::install(nullptr);
    return 0;
}
