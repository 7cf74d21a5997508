// Build step: writes the application icon for the hicolor theme, a PNG per
// size and the scalable SVG, drawn by the same code as the program's own.
//   pelmar_install_icons <folder>  ->  <folder>/<n>x<n>/apps/org.pelmar.Pelmar.png,
//                                     <folder>/scalable/apps/org.pelmar.Pelmar.svg
#include "design/core/Theme.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

// Writes the PNG sizes in turn, then the SVG, and stops at the first failure, leaving the files
// already written. Returns 2 for a wrong argument count and 1 when something cannot be written, so
// a build can tell the step failed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QDir root(QFile::decodeName(argv[1]));
    const QString name = QStringLiteral("org.pelmar.Pelmar");
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QImage icon = pelmar::Theme::iconImage(size);
        // mkpath also succeeds for a folder that already exists, so the step can be repeated over
        // an earlier result.
        if (!root.mkpath(folder) || icon.isNull() || !icon.save(root.filePath(folder + "/" + name + ".png"))) {
            std::fprintf(stderr, "cannot write the %d pixel icon into %s\n", size, argv[1]);
            return 1;
        }
    }
    if (!root.mkpath(QStringLiteral("scalable/apps"))) return 1;
    QSvgGenerator svg;
    svg.setFileName(root.filePath("scalable/apps/" + name + ".svg"));
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRectF(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("pelmar"));
    // Declared after the generator it paints on, so that it is destroyed first on every return.
    QPainter painter;
    if (!painter.begin(&svg)) {
        std::fprintf(stderr, "cannot write the scalable icon into %s\n", argv[1]);
        return 1;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    pelmar::Theme::drawIcon(painter, 256);
    // Ended by hand because the generator completes the document at this point, and the result
    // decides the exit code.
    return painter.end() ? 0 : 1;
}
