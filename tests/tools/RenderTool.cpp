// Draws frames and lists automatic zooms of a recording package, for the
// render tests and for looking at the renderer by hand.
//
// usage: pelmar-render zooms PACKAGE
//        pelmar-render frame PACKAGE SECONDS OUT.png --screen PICTURE [--camera PICTURE]
//
// `zooms` prints the zooms generated from the package's cursor samples with
// the editor's options, one line each: "zoom START END LEVEL FX FY".
// `frame` draws the export frame at raw time SECONDS from the given screen
// (and camera) picture at the project's export quality and prints
// "wrote OUT.png". A failure prints its reason on one line and exits 1.
#include "render/core/FrameRecipe.h"
#include "render/core/OutputSize.h"
#include "render/core/ZoomGeneration.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <cstdio>

namespace {

using namespace pelmar;

int fail(const QString& reason) {
    std::printf("%s\n", qPrintable(reason));
    return 1;
}

int usage() {
    return fail(QStringLiteral("usage: pelmar-render zooms PACKAGE | pelmar-render frame PACKAGE SECONDS OUT.png "
                               "--screen PICTURE [--camera PICTURE]"));
}

std::expected<QImage, QString> picture(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(path + QStringLiteral(" could not be read: ") + reader.errorString());
    return image;
}

int zooms(const RecordingSession& session) {
    for (const ZoomSegment& zoom :
         ZoomGeneration::segments(session.cursor, session.duration, ZoomGeneration::editorOptions))
        std::printf("zoom %g %g %g %g %g\n", zoom.start, zoom.end, zoom.level, zoom.focusPoint.x(),
                    zoom.focusPoint.y());
    return 0;
}

int frame(const RecordingSession& session, QStringList args) {
    if (args.size() < 2) return usage();
    bool ok = false;
    const double seconds = args.takeFirst().toDouble(&ok);
    if (!ok) return usage();
    const QString out = args.takeFirst();
    QString screenPath, cameraPath;
    while (args.size() >= 2) {
        const QString option = args.takeFirst(), value = args.takeFirst();
        if (option == QLatin1String("--screen")) screenPath = value;
        else if (option == QLatin1String("--camera")) cameraPath = value;
        else return usage();
    }
    if (!args.isEmpty() || screenPath.isEmpty()) return usage();

    const std::expected<QImage, QString> screen = picture(screenPath);
    if (!screen) return fail(screen.error());
    QImage camera;
    if (!cameraPath.isEmpty()) {
        const std::expected<QImage, QString> read = picture(cameraPath);
        if (!read) return fail(read.error());
        camera = *read;
    }

    const EditorProject project = session.loadProject();
    const QSize output = OutputSize::of(project, screen->size());
    std::expected<FrameRecipe::Stage, RenderError> stage = FrameRecipe::makeStage(project, screen->size(), output);
    if (!stage) return fail(stage.error().description());
    const FrameRecipe recipe(project, session, std::move(*stage));
    QImageWriter writer(out, "png");
    if (!writer.write(recipe.image(*screen, camera, seconds)))
        return fail(out + QStringLiteral(" could not be written: ") + writer.errorString());
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Text needs fonts, so a GUI application, but never a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return usage();
    const QString command = args.takeFirst();
    if (command != QLatin1String("zooms") && command != QLatin1String("frame")) return usage();
    const std::expected<RecordingSession, RecordingError> session =
        RecordingSession::load(args.takeFirst().toStdString());
    if (!session) return fail(session.error().description());
    if (command == QLatin1String("zooms")) return args.isEmpty() ? zooms(*session) : usage();
    return frame(*session, args);
}
