// Text recognition of a screenshot-like picture against the tesseract
// command on the same PNG. The command loads its model on every run, so we
// print our first call (which loads it too) and our later calls.
#include "platform/core/Modules.h"
#include "shell/CapturePasteboard.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs behind each median. An odd count makes the median one measured time, not a value between
// two.
constexpr int kRuns = 5;

const QStringList kLines = {
        "Release notes for the spring update",
        "Screenshots are saved to the Pictures folder as PNG files.",
        "The corner deck keeps the most recent captures within reach.",
        "Scrolling capture joins the frames of a long page into one picture.",
        "Press Escape to cancel a region selection at any time.",
        "Copy puts the file and its pixels on the clipboard together.",
        "Text recognition reads every line of the capture in order.",
        "Version 2.4.1, build 2025-03-07, 1,204 files checked.",
};

// Draws kLines in dark text on a near-white ground, with a margin of two font sizes on every side.
// The width is measured from lines[3] alone, so a line wider than that one eats into the right
// margin and is cut once it passes it.
QImage textPicture(int pixelSize) {
    const QStringList& lines = kLines;
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    // One and a half times the font height in whole pixels: a height of 19 gives 57 / 2 = 28.
    const int lineHeight = metrics.height() * 3 / 2;
    QImage image(metrics.horizontalAdvance(lines[3]) + 4 * pixelSize, lineHeight * int(lines.size()) + 4 * pixelSize,
                 QImage::Format_RGB32);
    image.fill(QColor(250, 250, 252));
    QPainter p(&image);
    p.setFont(font);
    p.setPen(QColor(30, 30, 36));
    // drawText takes the y of the baseline, so the ascent is added to keep the first line's top at
    // the margin.
    for (int i = 0; i < lines.size(); ++i) p.drawText(2 * pixelSize, 2 * pixelSize + metrics.ascent() + i * lineHeight, lines[i]);
    return image;
}

// Sorts its own copy, so the caller keeps its order. Five values give index 2; an even count gives
// the upper of the middle two. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Turns each run of white space, line breaks included, into one space, so only the words and their
// order are compared, not the layout.
QString normalized(const QString& text) { return text.simplified(); }

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The decoder modules are built beside pelmar, one folder up.
    pelmar::Modules::addFolder(std::filesystem::canonical("/proc/self/exe").parent_path().parent_path());

    // A writable array, because mkdtemp puts the final name in place of the X's.
    char tmpl[] = "/tmp/pelmar-bench-ocr-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;

    bool first = true;
    for (const int pixelSize : {16, 10}) {
        const QImage picture = textPicture(pixelSize);
        const QString png = QString::fromStdString((root / ("text" + std::to_string(pixelSize) + ".png")).string());
        picture.save(png, "png");

        QElapsedTimer timer;
        std::vector<double> warm;
        double cold = 0;
        QString ourText;
        // The first size makes six calls, one cold and five warm; the second makes five, all warm,
        // as the model is loaded by then.
        for (int i = 0; i < kRuns + (first ? 1 : 0); ++i) {
            timer.start();
            const auto text = pelmar::Capture::recognizeText(picture);
            const double ms = timer.nsecsElapsed() / 1e6;
            if (!text) {
                std::printf("recognizeText failed: %s\n", qPrintable(text.error()));
                return 1;
            }
            ourText = *text;
            if (first && i == 0) cold = ms;
            else warm.push_back(ms);
        }

        // The command gets the same OpenMP policy as our library (dynamic
        // teams); with busy-waiting teams it is far slower on a loaded machine.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OMP_DYNAMIC", "true");
        std::vector<double> tool;
        QString toolText;
        for (int i = 0; i < kRuns; ++i) {
            QProcess process;
            process.setProcessEnvironment(env);
            // Process start, model loading and reading the PNG all count towards the command's
            // time, while recognizeText gets the picture already in memory.
            timer.start();
            process.start("tesseract", {png, "stdout", "-l", "eng", "--oem", "1"});
            // False also when the program could not start or ran past two minutes.
            if (!process.waitForFinished(120000) || process.exitCode() != 0) {
                std::printf("the tesseract command failed\n");
                return 1;
            }
            tool.push_back(timer.nsecsElapsed() / 1e6);
            toolText = QString::fromUtf8(process.readAllStandardOutput());
        }

        std::printf("ocr: %dx%d picture, 8 lines of %d px text\n", picture.width(), picture.height(), pixelSize);
        if (first) std::printf("  pelmar first call  %8.1f ms (loads the model)\n", cold);
        std::printf("  pelmar             %8.1f ms (median of %d)\n", median(warm), int(warm.size()));
        std::printf("  tesseract command  %8.1f ms (median of %d, loads the model each run)\n", median(tool), kRuns);
        // Both sides load the model here, so this is the like-for-like figure: 150 ms against 300
        // ms prints 0.50.
        if (first) std::printf("  ratio first call   %8.2f\n", cold / median(tool));
        std::printf("  ratio              %8.2f  (pelmar / tesseract; below 1 is faster)\n", median(warm) / median(tool));
        const QString expected = normalized(kLines.join(' '));
        std::printf("  every line right   pelmar %s, tesseract %s\n", normalized(ourText) == expected ? "yes" : "no",
                    normalized(toolText) == expected ? "yes" : "no");
        first = false;
    }

    // With an error code, a failed removal does not throw and the results still stand.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
