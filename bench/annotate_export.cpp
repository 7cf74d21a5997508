// The screenshot editor's Save of an edited 3840x2160 screenshot (one mark of
// every kind): flattening, PNG encoding and the durable replacement of the
// file, timed through Editor::save. ImageMagick's convert writes the same
// flattened pixels, given as a PPM, as PNG. Goal: at most 0.2x convert's time
// at no more than 1.15x its file size, each side with its own threads.
//
//   bench_annotate_export [our saves] [convert runs]

#include "AnnotateBench.h"
#include "BenchSupport.h"
#include "annotate/CanvasView.h"
#include "annotate/Editor.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace pelmar;
using namespace pelmar::bench;

namespace {

// The same colour values, whatever colour space the files name.
bool samePixels(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) return false;
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), std::size_t(x.width()) * 4) != 0) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString tool = imageMagick();
    QTemporaryDir dir;
    if (!dir.isValid() || tool.isEmpty()) {
        std::fprintf(stderr, "bench_annotate_export: ImageMagick or a temporary folder is missing\n");
        return 1;
    }
    useHome(dir.path());
    FakeWorkspace workspace;  // Save shows the file; nothing to show it in here
    Workspace::install(&workspace);

    const QImage shot = screenshot();
    const QString file = dir.filePath("shot.png");
    QImage flattened;
    std::vector<double> times;
    for (int i = 0; i <= saves; ++i) {
        Editor::open(shot, file.toStdString());
        Editor* editor = Editor::openEditors().back();
        editor->canvas()->setMarks(everyKind());
        if (flattened.isNull()) flattened = editor->flatten();
        QElapsedTimer timer;
        timer.start();
        editor->save();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        if (Editor::openEditors().contains(editor)) {
            std::fprintf(stderr, "bench_annotate_export: the save failed\n");
            return 1;
        }
        if (i > 0) times.push_back(ms);  // the first save warms caches and threads
    }
    const double ours = median(times);
    const qint64 ourSize = QFileInfo(file).size();

    const QString ppm = dir.filePath("shot.ppm"), theirsFile = dir.filePath("shot-im.png");
    if (!flattened.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM")) return 1;
    const double theirs = convert(tool, ppm, theirsFile, {}, runs, false);
    const qint64 theirSize = QFileInfo(theirsFile).size();
    if (!samePixels(QImage(theirsFile), QImage(file))) {
        std::fprintf(stderr, "bench_annotate_export: the two files hold different pixels\n");
        return 1;
    }

    std::printf("save of an edited %dx%d screenshot (flatten, PNG, durable write), each side with its own threads\n",
                kWidth, kHeight);
    std::printf("time: pelmar %.0f ms, convert %.0f ms, ratio %.3f (goal <= 0.20)\n", ours, theirs, ours / theirs);
    std::printf("size: pelmar %lld bytes, convert %lld bytes, ratio %.3f (goal <= 1.15)\n", ourSize, theirSize,
                double(ourSize) / double(theirSize));
    Workspace::install(nullptr);
    return 0;
}
