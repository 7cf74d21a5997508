// The 4K screenshot and marks that the annotation benchmarks draw, and
// ImageMagick's side of their comparisons.
#pragma once

#include "BenchSupport.h"
#include "annotate/core/Mark.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pelmar::bench {

// Paints a 3840 x 2160 picture, lists marks of seven kinds to draw on such a picture, and times an
// external convert command. Picture and marks come from constants and a fixed seed, so repeated
// runs work on the same input. The timing part shares no state with them: it takes paths, so the
// input must already be a file when it is called.
constexpr int kWidth = 3840, kHeight = 2160;

// A desktop-like screenshot: a grainy photo, window panels, toolbars and text.
inline QImage screenshot() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    // One generator serves the grain, one draw per pixel, and then the button hues; an added or
    // moved draw changes everything drawn from it afterwards.
    QRandomGenerator rng(2024);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            // s stays within -2 to 2, so red runs from -10 to 230 before the grain and needs the
            // clamp.
            const double s = std::sin(x * 0.006) * std::cos(y * 0.009) + std::sin((x + y) * 0.002);
            const int grain = int(rng.bounded(13)) - 6;
            row[x] = qRgb(std::clamp(int(110 + 60 * s) + grain, 0, 255),
                          std::clamp(int(90 + 40 * std::cos(x * 0.0015)) + grain, 0, 255),
                          std::clamp(int(140 - 50 * s + y / 40) + grain, 0, 255));
        }
    }
    QPainter p(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(26);
    p.setFont(font);
    for (const QRect& w : {QRect(160, 120, 1800, 1280), QRect(1400, 600, 2000, 1400), QRect(2600, 80, 1120, 840)}) {
        p.fillRect(w, QColor(246, 246, 248));
        p.fillRect(QRect(w.x(), w.y(), w.width(), 68), QColor(226, 226, 230));
        for (int b = 0; b < 8; ++b)
            p.fillRect(QRect(w.x() + 24 + b * 88, w.y() + 88, 72, 48), QColor::fromHsv(int(rng.bounded(360)), 90, 220));
        p.setPen(QColor(40, 40, 44));
        // Baselines, not line tops: the first panel has y 120 and bottom 1399, so its text runs
        // from 304 to 1358 in 32 lines.
        for (int y = w.y() + 184; y < w.bottom() - 20; y += 34)
            p.drawText(w.x() + 24, y, QStringLiteral("Lorem ipsum dolor sit amet, consectetur %1 adipiscing elit").arg(y));
    }
    return image;
}

inline const QColor kCoral(255, 107, 107), kSage(125, 179, 148), kBlue(110, 168, 254), kYellow(242, 204, 75),
    kApricot(232, 168, 124);

inline QList<Mark> everyKind() {
    using K = Mark::Kind;
    QList<QPointF> stroke;
    // A wave of 40 points, x from 2400 to 3570 and y within 120 of 1500.
    for (int i = 0; i < 40; ++i) stroke.append(QPointF(2400 + i * 30, 1500 + 120 * std::sin(i * 0.6)));
    return {Mark{.kind = K::arrow, .from = {400, 1700}, .to = {1000, 1200}, .color = kCoral, .width = 8},
            Mark{.kind = K::rect, .from = {200, 300}, .to = {1000, 700}, .color = kSage, .width = 8},
            Mark{.kind = K::ellipse, .from = {1100, 300}, .to = {1700, 700}, .color = kBlue, .width = 8},
            Mark{.kind = K::pen, .points = stroke, .color = kYellow, .width = 8},
            Mark{.kind = K::text, .from = {1200, 1000}, .text = "Click here", .color = kApricot, .width = 8},
            Mark{.kind = K::blur, .from = {2000, 200}, .to = {2600, 500}, .width = 8},
            Mark{.kind = K::counter, .from = {1800, 1300}, .text = "1", .color = kCoral, .width = 8}};
}

// convert `in` `ops` `out`, `runs` times: the median time in ms. Ends the
// benchmark when convert fails.
inline double convert(const QString& tool, const QString& in, const QString& out, const QStringList& ops, int runs,
              bool oneThread) {
    // A copy of our environment, so the limits below reach only the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (oneThread) {
        env.insert("MAGICK_THREAD_LIMIT", "1");
        env.insert("OMP_NUM_THREADS", "1");
    }
    // `runs` must be at least 1, because median() indexes into the list.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        // Started before the process, so a time includes program start, reading `in` and writing
        // `out`.
        timer.start();
        process.start(tool, QStringList{in} + ops + QStringList{out});
        // Also false when the tool could not be started or runs longer than ten minutes.
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            // std::exit skips the destructors of locals, so a child that is still running has to
            // be ended here.
            process.kill();
            process.waitForFinished(5000);
            std::fprintf(stderr, "bench: convert failed: %s\n", process.readAllStandardError().constData());
            std::exit(1);
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

}  // namespace pelmar::bench
