// Image compression against the standard tools on pictures made here:
//  - the indexed PNG writer against pngquant (default settings) on four
//    1920x1080 screenshots (interface, document, dark theme, chart): size,
//    SSIM against the source (ffmpeg's ssim filter) and time. Goals: size at
//    most 0.9x pngquant's, SSIM at most 0.005 below pngquant's, time at most
//    0.5x;
//  - our indexed PNG against `optipng -o2` of it: at most 1.01x;
//  - a 6000x4000 photo at the balanced level against
//    `convert -resize 2560x2560> -quality 62`: time at most 0.5x, size at
//    most 1.0x.
// Times are taken with every core available, then again with the benchmark
// and the tools pinned to one core.
//
// First, the light level as the user meets it (Capture::compress, the whole
// choice of encoding) against pngquant at its defaults on a corpus of
// 1920x1080 PNG screenshots: light and dark interfaces, a document, a chart,
// dark gradients, the editor's gradient backdrops around a shot, a grainy
// screen, windows over a photo wallpaper and a photo. Per picture: bytes, the error after an 8x box
// downscale (what bands leave and dither noise does not) and SSIM. Goals:
// every picture of ours within the light floor (2), total bytes at most
// 1.0x pngquant's.
#include "BenchSupport.h"
#include "Pictures.h"
#include "annotate/core/Backdrop.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/PNGQuantizer.h"
#include "compress/core/Scratch.h"
#include "platform/core/Folders.h"
#include "shell/core/PngEncoder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

// The generators place things at fixed coordinates laid out for this size: the third column of
// cards in interfaceShot, for one, ends at 300 + 2 * 540 + 520 = 1900. A change here means going
// through those numbers too.
constexpr int kWidth = 1920, kHeight = 1080;

// The size is in pixels, not points, so text doesn't depend on the screen's resolution setting. If
// the family isn't installed Qt substitutes another, which alters the pictures and with them every
// measured size.
QFont font(int pixels, int weight = QFont::Normal, const char* family = "DejaVu Sans") {
    QFont f{QString::fromLatin1(family)};
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// RGB32 has no transparency and stores one 32-bit QRgb per pixel, which is what lets the gradient
// and photo generators write whole rows through a QRgb pointer.
QImage canvas(QColor fill) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// A light application: title bar, sidebar with a list, toolbar buttons,
// cards with text, a thumbnail of a photo.
QImage interfaceShot() {
    QImage image = canvas(QColor(236, 238, 242));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A fixed seed gives the same numbers on every run, so sizes and errors can be compared
    // between runs. An extra draw from the generator shifts everything drawn after it.
    QRandomGenerator rng(11);
    p.fillRect(0, 0, kWidth, 38, QColor(222, 224, 229));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromHsv(i * 40, 180, 240));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(20 + i * 20, 19), 6, 6);
    }
    p.setPen(QColor(60, 60, 67));
    p.setFont(font(13, QFont::DemiBold));
    p.drawText(QRect(0, 0, kWidth, 38), Qt::AlignCenter, "Projects — Workspace");
    p.fillRect(0, 38, 280, kHeight, QColor(246, 246, 248));
    p.setFont(font(13));
    for (int i = 0; i < 30; ++i) {
        // Row 4 is the selected one. Its highlight, at y = 50 + 4 * 30 = 170, has to be filled
        // before the text, which would otherwise be covered.
        if (i == 4) p.fillRect(QRect(8, 50 + i * 30, 264, 26), QColor(0, 122, 255));
        p.setPen(i == 4 ? Qt::white : QColor(40, 40, 44));
        p.drawText(QRect(40, 50 + i * 30, 220, 26), Qt::AlignVCenter, QStringLiteral("Folder item %1").arg(i + 1));
        p.fillRect(QRect(16, 57 + i * 30, 14, 12), i == 4 ? Qt::white : QColor(120, 160, 220));
    }
    for (int b = 0; b < 10; ++b) {
        p.setPen(QColor(200, 200, 206));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(300 + b * 96, 52, 86, 30), 7, 7);
        p.setPen(QColor(40, 40, 44));
        p.drawText(QRect(300 + b * 96, 52, 86, 30), Qt::AlignCenter, QStringLiteral("Action %1").arg(b + 1));
    }
    for (int c = 0; c < 6; ++c) {
        // The remainder picks the column and the quotient the row: card 4 is in column 1, row 1,
        // so it starts at x = 300 + 540 = 840, y = 110 + 480 = 590.
        const QRectF card(300 + (c % 3) * 540, 110 + (c / 3) * 480, 520, 460);
        p.setPen(QColor(214, 216, 222));
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 12, 12);
        p.setPen(QColor(28, 28, 30));
        p.setFont(font(17, QFont::Bold));
        p.drawText(card.adjusted(20, 16, -20, 0), QStringLiteral("Card title %1").arg(c + 1));
        p.setFont(font(13));
        p.setPen(QColor(80, 80, 88));
        p.drawText(card.adjusted(20, 52, -20, -200), Qt::TextWordWrap,
                   QStringLiteral("Notes on the design review: spacing, colours and type were checked against the "
                                  "guidelines. %1 open items remain, the rest were resolved last week.")
                       .arg(rng.bounded(40)));
        // Two of the six cards hold a smooth gradient, which spreads over many more colours than
        // flat shapes and so competes with the text for palette entries. The others get a flat
        // button.
        if (c == 1 || c == 5) {
            QLinearGradient g(card.topLeft() + QPointF(20, 270), card.bottomRight() - QPointF(20, 20));
            g.setColorAt(0, QColor(250, 190, 110));
            g.setColorAt(1, QColor(40, 90, 150));
            p.fillRect(QRectF(card.left() + 20, card.top() + 270, card.width() - 40, 170), g);
        } else {
            p.setBrush(QColor(0, 122, 255));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(card.left() + 20, card.bottom() - 60, 120, 36), 8, 8);
        }
    }
    return image;
}

// A white page of text with headings and a table.
QImage documentShot() {
    QImage image = canvas(QColor(128, 128, 132));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect page(360, 20, 1200, 1060);
    p.fillRect(page, Qt::white);
    // A running position down the page: headings, paragraphs and the table each move it by the
    // room they took, so the blocks follow one another without fixed places.
    int y = page.top() + 60;
    QRandomGenerator rng(3);
    const QString words = QStringLiteral(
        "The report describes the quarterly results of the three regional teams together with the plans for the "
        "next period. Costs fell slightly while the number of customers grew in every region. ");
    for (int section = 0; section < 3; ++section) {
        p.setPen(QColor(20, 20, 20));
        p.setFont(font(26, QFont::Bold, "DejaVu Serif"));
        p.drawText(page.left() + 90, y, QStringLiteral("%1. Section heading").arg(section + 1));
        y += 30;
        p.setFont(font(15, QFont::Normal, "DejaVu Serif"));
        const QRect para(page.left() + 90, y, page.width() - 180, 200);
        QRect used;
        // The last argument receives the rectangle the wrapped text really filled. The next block
        // starts 24 pixels under that, whatever the fonts do to the line count, and not under the
        // 200-pixel box.
        p.drawText(para, Qt::TextWordWrap, words.repeated(3), &used);
        y += used.height() + 24;
        if (section == 1) {
            p.setFont(font(14));
            for (int r = 0; r < 6; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // Four columns of 255 make 1020, exactly the page's 1200 less its two margins
                    // of 90. Row 0 is the heading row and is the only one filled.
                    const QRect cell(page.left() + 90 + c * 255, y + r * 28, 255, 28);
                    if (r == 0) p.fillRect(cell, QColor(230, 234, 240));
                    p.setPen(QColor(190, 190, 196));
                    p.drawRect(cell);
                    p.setPen(QColor(30, 30, 30));
                    p.drawText(cell.adjusted(8, 0, 0, 0), Qt::AlignVCenter,
                               r == 0 ? QStringLiteral("Column %1").arg(c + 1) : QString::number(rng.bounded(100000)));
                }
            }
            y += 6 * 28 + 30;
        }
    }
    return image;
}

// A dark code editor with coloured syntax.
QImage darkShot() {
    QImage image = canvas(QColor(30, 31, 34));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(0, 0, 260, kHeight, QColor(43, 45, 48));
    p.fillRect(260, 0, kWidth - 260, 36, QColor(43, 45, 48));
    p.setFont(font(13));
    p.setPen(QColor(170, 172, 176));
    for (int i = 0; i < 34; ++i) p.drawText(24 + (i % 3) * 12, 30 + i * 28, QStringLiteral("source_file_%1.cpp").arg(i));
    p.setFont(font(15, QFont::Normal, "DejaVu Sans Mono"));
    const QColor colours[] = {QColor(204, 120, 50), QColor(169, 183, 198), QColor(106, 135, 89),
                              QColor(152, 118, 170), QColor(104, 151, 187), QColor(128, 128, 128)};
    const char* tokens[] = {"const", "auto", "value", "=", "compute(", "items,", "42", ");", "// keeps the order",
                            "return", "std::vector<int>", "if", "(count", ">", "limit)", "{", "}"};
    QRandomGenerator rng(9);
    for (int line = 0; line < 46; ++line) {
        p.setPen(QColor(90, 92, 96));
        p.drawText(280, 64 + line * 22, QString::number(line + 1).rightJustified(4));
        // Zero to three indents of 32 pixels, so a line starts at 340, 372, 404 or 436.
        int x = 340 + int(rng.bounded(4)) * 32;
        const int count = 2 + int(rng.bounded(8));
        for (int t = 0; t < count; ++t) {
            // Each token takes two draws, first the word and then its colour. Swapping them would
            // change the whole picture from there on, although the code would look equivalent.
            const QString token = QString::fromLatin1(tokens[rng.bounded(int(std::size(tokens)))]);
            p.setPen(colours[rng.bounded(int(std::size(colours)))]);
            p.drawText(x, 64 + line * 22, token);
            // Nine pixels stand for one monospaced character at this font size, plus one for the
            // space: "const" moves x by (5 + 1) * 9 = 54.
            x += (token.size() + 1) * 9;
        }
    }
    return image;
}

// A chart: grid, bars, antialiased line series, legend.
QImage chartShot() {
    QImage image = canvas(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect plot(140, 100, 1640, 840);
    p.setFont(font(14));
    for (int i = 0; i <= 10; ++i) {
        const int y = plot.bottom() - i * plot.height() / 10;
        p.setPen(QColor(230, 230, 230));
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(QColor(90, 90, 90));
        p.drawText(QRect(40, y - 10, 90, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(i * 100));
    }
    QRandomGenerator rng(21);
    for (int b = 0; b < 24; ++b) {
        // Bars are 80 to 579 pixels high, so they stay inside the plot's 840. The last one starts
        // at 140 + 20 + 23 * 67 = 1701 and also fits the width.
        const int h = 80 + int(rng.bounded(500));
        p.fillRect(QRect(plot.left() + 20 + b * 67, plot.bottom() - h, 40, h), QColor(180, 205, 235));
    }
    const QColor series[] = {QColor(230, 90, 60), QColor(40, 150, 90), QColor(60, 90, 200)};
    for (int s = 0; s < 3; ++s) {
        QPainterPath path;
        for (int i = 0; i <= 80; ++i) {
            const double x = plot.left() + i * plot.width() / 80.0;
            // Each series has its own phase and amplitude, so the lines cross. The random 0 to 29
            // pixels make the strokes jagged, which gives many short antialiased edges in mixed
            // colours.
            const double y = plot.center().y() + 260 * std::sin(i * 0.12 + s * 1.7) * (0.6 + 0.1 * s) + rng.bounded(30);
            i == 0 ? path.moveTo(x, y) : path.lineTo(x, y);
        }
        p.setPen(QPen(series[s], 3));
        p.drawPath(path);
        p.fillRect(QRect(plot.left() + s * 200, 40, 24, 12), series[s]);
        p.setPen(QColor(40, 40, 40));
        p.drawText(plot.left() + 32 + s * 200, 52, QStringLiteral("Series %1").arg(s + 1));
    }
    p.setFont(font(22, QFont::Bold));
    p.drawText(QRect(0, 980, kWidth, 60), Qt::AlignCenter, "Monthly figures");
    return image;
}

// A 6000x4000 photograph: smooth shapes, soft light and sensor grain.
QImage photo() {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QRandomGenerator rng(2024);
    for (int y = 0; y < image.height(); ++y) {
        // Writing through the row pointer avoids a call per pixel, which counts with 24 million of
        // them.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double s = std::sin(x * 0.0021) * std::cos(y * 0.0033) + 0.5 * std::sin((x + y) * 0.0011);
            // One grain value from -5 to 5 is added to all three channels, so the noise changes
            // brightness and not hue. naturalPhoto differs here: it draws noise for each channel.
            const int grain = int(rng.bounded(11)) - 5;
            // Clamping is needed: low in the picture, where y / 60 adds over 60, a bright spot in
            // red adds up to about 284, and qRgb would keep only its low eight bits.
            row[x] = qRgb(std::clamp(int(120 + 70 * s + y / 60) + grain, 0, 255),
                          std::clamp(int(110 + 50 * std::cos(x * 0.0009)) + grain, 0, 255),
                          std::clamp(int(150 - 60 * s) + grain, 0, 255));
        }
    }
    return image;
}

// A dark desktop: red across, blue down; thousands of colours in a few
// dozen 5-bit buckets.
QImage darkGradientShot() {
    QImage image = canvas(Qt::black);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            // Red depends on x alone and blue on y alone, with no noise. Red takes 37 values (14
            // to 50) across the width and blue 59 (30 to 88) down the height, so steps merged by a
            // palette show up as wide bands.
            row[x] = qRgb(int(std::lround(14 + 36 * u)), int(std::lround(18 + 14 * (u + v))),
                          int(std::lround(30 + 58 * v)));
        }
    }
    return image;
}

// A shot framed by one of the editor's backdrops at its default padding,
// scaled back to the screen's size as a full-screen capture of it shows.
QImage framed(const char* preset, QImage (*shot)()) {
    Backdrop backdrop;
    backdrop.preset = Backdrop::presetNamed(QString::fromLatin1(preset));
    // 1500 * 1080 / 1920 is 843.75, so ignoring the aspect ratio distorts the shot by less than a
    // pixel. Smooth scaling also blends text edges into many in-between colours, as real scaled
    // captures have.
    const QImage small = shot().scaled(1500, 844, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage image = canvas(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    backdrop.draw(small, p, QRectF(0, 0, kWidth, kHeight));
    return image;
}
// Plain functions without arguments, because the corpus table holds bare function pointers and a
// lambda with captures would not fit there.
QImage duskShot() { return framed("Dusk", interfaceShot); }
QImage nightShot() { return framed("Night", darkShot); }
QImage oceanShot() { return framed("Ocean", documentShot); }

// The editor's "Night" backdrop on its own, as a wallpaper.
QImage nightWallpaper() {
    QImage image = canvas(Qt::black);
    QPainter p(&image);
    Backdrop::fill(Backdrop::presetNamed(u"Night"), p, QRectF(0, 0, kWidth, kHeight));
    return image;
}

QImage grainyShot() { return bench::grainyScreen(); }

// A photograph as a camera gives it: objects of many hues under soft light,
// shading inside each, and sensor noise; tens of thousands of 5-bit colours.
QImage naturalPhoto(quint32 seed) {
    // The cost is one distance test per pixel and blob, about 2.07 million * 160 = 332 million for
    // a picture. More blobs or a larger canvas slow the benchmark's preparation in proportion.
    QImage image = canvas(Qt::black);
    QRandomGenerator rng(seed);
    struct Blob {
        // Centre and radius are in pixels, hue in degrees, saturation and value from 0 to 1. The
        // draws below give radii from 40 to 340.
        double x, y, r, h, s, v;
    };
    std::vector<Blob> blobs;
    // Values in a braced list are evaluated from left to right, so the draws reach the fields in a
    // fixed order and a seed always gives the same blobs.
    for (int i = 0; i < 160; ++i)
        blobs.push_back({rng.bounded(double(kWidth)), rng.bounded(double(kHeight)), 40 + rng.bounded(300.0),
                         rng.bounded(360.0), 0.15 + rng.bounded(0.8), 0.2 + rng.bounded(0.8)});
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            double r = 90 + 60 * std::sin(y * 0.002), g = 110 + 40 * std::cos(x * 0.0015), b = 150 - 50 * std::sin((x + y) * 0.001);
            for (const Blob& blob : blobs) {
                const double d = std::hypot(x - blob.x, y - blob.y) / blob.r;
                // Pixels outside the radius leave before the colour conversion, the costly part of
                // the loop. The weight below also relies on it: past d = 1 it would grow again.
                if (d >= 1) continue;
                // The weight is 1 at the centre and falls to 0 at the rim with no slope there, so
                // blobs fade out without an outline. Halfway, at d = 0.5, it is 0.75 * 0.75 =
                // 0.5625.
                const double w = (1 - d * d) * (1 - d * d);
                // The shading takes the value from its full strength at the centre to about half
                // at the rim, since cos(3) is close to -1.
                const QColor c = QColor::fromHsvF(float(blob.h / 360), float(blob.s), float(blob.v * (0.75 + 0.25 * std::cos(d * 3))));
                // Blobs are blended one over another in list order, so a later one covers earlier
                // ones; at its own centre, where the weight is 1, nothing beneath is left.
                r += (c.red() - r) * w, g += (c.green() - g) * w, b += (c.blue() - b) * w;
            }
            // Texture (foliage, fabric, gravel) and noise of each channel.
            const double t = 18 * std::sin(x * 0.09 + 3 * std::sin(y * 0.05)) * std::cos(y * 0.07 + x * 0.013);
            // The texture is shared by the three channels while the noise, -7 to 7, is drawn anew
            // for each, which scatters the colours as well as the brightness.
            const auto noisy = [&](double v) { return std::clamp(int(v + t) + int(rng.bounded(15)) - 7, 0, 255); };
            row[x] = qRgb(noisy(r), noisy(g), noisy(b));
        }
    }
    return image;
}
QImage photoShot() { return naturalPhoto(7); }

// Windows over a photo wallpaper.
QImage wallpaperShot() {
    // The seed differs from photoShot's, so the corpus doesn't measure the same background twice.
    QImage image = naturalPhoto(11);
    QPainter p(&image);
    QFont f = font(13);
    p.setFont(f);
    // The second window overlaps the first and is painted after it, so it lies on top.
    const QRect windows[] = {{120, 80, 900, 620}, {760, 360, 980, 640}};
    for (const QRect& w : windows) {
        p.fillRect(w, QColor(246, 246, 248));
        p.fillRect(QRect(w.x(), w.y(), w.width(), 32), QColor(226, 226, 230));
        p.setPen(QColor(40, 40, 44));
        for (int y = w.y() + 60; y < w.bottom() - 10; y += 18)
            p.drawText(w.x() + 16, y, QStringLiteral("A line of a document in a window, row %1").arg(y));
    }
    return image;
}

// Runs a program to its end; its exit status or -1.
int runTool(const QString& program, const QStringList& args, QString* errors = nullptr) {
    QProcess p;
    p.start(program, args);
    // The limit is five minutes. A program that could not be started gives false here too, and one
    // still running is killed when the QProcess goes out of scope.
    if (!p.waitForFinished(300000)) return -1;
    if (errors) *errors = QString::fromLocal8Bit(p.readAllStandardError());
    // An exit code means something only after a normal exit, so a crash is reported as -1 and
    // callers can simply test for 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// ffmpeg writes its summary to standard error, and the null output throws the frames away. A
// summary with "All:0.987654 (19.08)" gives 0.987654; when there is none, as after a failed run,
// the result is -1.
double ssim(const QString& candidate, const QString& source) {
    QString log;
    runTool("ffmpeg", {"-hide_banner", "-nostats", "-i", candidate, "-i", source, "-lavfi", "ssim", "-f", "null", "-"}, &log);
    static const QRegularExpression all(QStringLiteral("All:([0-9.]+)"));
    const QRegularExpressionMatch m = all.match(log);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// A short write counts as a failure. The file is closed on return, so a tool started afterwards
// reads all of it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A fresh QFileInfo on each call, so no cached size survives from before a tool rewrote the file.
// A missing file gives 0.
qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

// The light level on the corpus against pngquant; false when a run fails.
bool lightAgainstPngquant(const QString& dir) {
    const struct {
        // The name is used in file names as well as in the table, so it must be unique and fit for
        // a path.
        const char* name;
        QImage (*make)();
    } corpus[] = {{"interface", interfaceShot}, {"document", documentShot}, {"dark", darkShot},
                  {"chart", chartShot},         {"gradient", darkGradientShot}, {"night", nightWallpaper},
                  {"dusk-shot", duskShot},      {"night-shot", nightShot},  {"ocean-shot", oceanShot},
                  {"grainy", grainyShot},       {"wallpaper", wallpaperShot}, {"photo", photoShot}};
    // The light level has to have a floor for this line to work. The value is only printed as the
    // goal; nothing below stops when it is exceeded.
    const int floor = *Capture::bandingFloor(CompressionLevel::light);
    std::printf("light level against pngquant (default), %dx%d PNG screenshots\n", kWidth, kHeight);
    std::printf("  %-11s %5s %9s %5s %7s   %9s %5s %7s   %6s\n", "picture", "kind", "ours B", "err", "SSIM",
                "pq B", "err", "SSIM", "size");
    qint64 oursTotal = 0, theirsTotal = 0;
    int worst = 0;
    for (const auto& shot : corpus) {
        const QImage picture = shot.make();
        // The prefix keeps these files apart from those of the palette comparison, which uses
        // names such as "interface" again in the same folder.
        const QString source = dir + "/light-" + shot.name + ".png";
        const QString theirs = dir + "/light-" + shot.name + "-pngquant.png";
        const std::optional<QByteArray> encoded = encodePng(picture);
        if (!encoded || !writeFile(source, *encoded)) return false;
        const auto ours = Capture::compress(source.toStdString(), CompressionLevel::light);
        // No gain: the file stays as it is.
        const QString oursFile = ours ? QString::fromStdString(ours->url.string()) : source;
        // The suffix comes from the result because the level chooses the format. It is read again
        // below, for the table's "kind" column and to decide whether the error counts towards the
        // worst.
        const QString oursKept = dir + "/light-" + shot.name + "-ours." + QFileInfo(oursFile).suffix();
        // QFile::copy refuses to overwrite, so a copy left in a kept folder by an earlier run
        // would make this one fail.
        QFile::remove(oursKept);
        if (!QFile::copy(oursFile, oursKept)) return false;
        // Only after the copy, and only for a real result: without one, oursFile is the source
        // itself, which pngquant and the SSIM runs still have to read.
        if (ours) Capture::discard(ours->url);
        if (runTool("pngquant", {"--force", "--output", theirs, source}) != 0) return false;
        // Both errors are taken against the picture in memory, each output being decoded again
        // from its file, while SSIM compares files because ffmpeg needs them.
        const int ourError = Capture::downscaledError(picture, QImage(oursKept));
        const int theirError = Capture::downscaledError(picture, QImage(theirs));
        const qint64 ourBytes = fileSize(oursKept), theirBytes = fileSize(theirs);
        std::printf("  %-11s %5s %9lld %5d %7.4f   %9lld %5d %7.4f   %6.2f\n", shot.name,
                    QFileInfo(oursKept).suffix().toLatin1().constData(), ourBytes, ourError, ssim(oursKept, source),
                    theirBytes, theirError, ssim(theirs, source), double(ourBytes) / double(theirBytes));
        // Bytes are summed before dividing, so large pictures weigh more than small ones. With 100
        // against 200 and 900 against 600 the total ratio is 1.25, although the mean of the two
        // ratios is 1.0.
        oursTotal += ourBytes;
        theirsTotal += theirBytes;
        // The floor holds for palette results; pictures of many colours
        // become JPEGs by the level's quality, as before.
        if (QFileInfo(oursKept).suffix() == "png") worst = std::max(worst, ourError);
    }
    const double ratio = double(oursTotal) / double(theirsTotal);
    std::printf("  total: ours %lld B, pngquant %lld B, %.3fx (goal <= 1.00); worst error of our PNGs %d (goal <= %d)\n",
                oursTotal, theirsTotal, ratio, worst, floor);
    // True means that every step ran, not that the goals were met.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the folder outlives the application object and the
    // callback below that refers to it, and is then removed with its contents.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    bench::useHome(home.path());
    // Qt needs this object before any text is drawn, so it must exist before the first picture is
    // made.
    QGuiApplication app(argc, argv);
    // Text that isn't a number becomes 0 and is raised to 1 run; with no argument there are 5.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString convert = bench::imageMagick();
    // Checked before any picture is drawn, so a missing tool ends the program at once and not
    // after minutes of work.
    for (const char* tool : {"pngquant", "optipng", "ffmpeg"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is not installed (scripts/bench installs it)\n", tool);
            return 1;
        }
    if (convert.isEmpty()) {
        std::fprintf(stderr, "ImageMagick is not installed\n");
        return 1;
    }
    // This comes before the first Capture::compress call. The lambda holds a reference to home,
    // which lasts until main returns.
    Capture::installEnginePlaces({Folders::largeScratch, [&home] { return fs::path(home.path().toStdString()); }});
    // A second argument keeps the pictures and outputs in that folder.
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : home.path();
    fs::create_directories(dir.toStdString());

    if (!lightAgainstPngquant(dir)) {
        std::fprintf(stderr, "light level: a run failed\n");
        return 1;
    }

    std::printf("indexed PNG (256 colours) against pngquant (default), %dx%d, median of %d runs\n", kWidth, kHeight, runs);
    std::printf("  %-10s %10s %10s %6s %8s %8s %9s %9s %6s %10s %6s\n", "picture", "ours B", "pngquant B", "size",
                "SSIM", "SSIM pq", "ours ms", "pq ms", "time", "optipng B", "ours/o");
    const struct {
        const char* name;
        QImage (*make)();
    } shots[] = {{"interface", interfaceShot}, {"document", documentShot}, {"dark", darkShot}, {"chart", chartShot}};
    // The SSIM figure is a difference and is negative when ours is better, so it starts at -1;
    // from 0, a result better than pngquant's on every picture would be shown as equal. The others
    // are positive ratios, for which 0 is low enough.
    double worstSize = 0, worstTime = 0, worstSsim = -1, worstOpti = 0;
    // Each comparison's two sides, timed again on one core at the end.
    struct Race {
        std::string name;
        // Each side does its whole job from input file to output and returns false when it fails.
        std::function<bool()> ours, theirs;
    };
    std::vector<Race> races;
    for (const auto& shot : shots) {
        const QString source = dir + "/" + shot.name + ".png";
        const QString ours = dir + "/" + shot.name + "-ours.png";
        const QString theirs = dir + "/" + shot.name + "-pngquant.png";
        const QString optimised = dir + "/" + shot.name + "-optipng.png";
        const std::optional<QByteArray> encoded = encodePng(shot.make());
        if (!encoded || !writeFile(source, *encoded)) return 1;

        // The paths are captured by copy because the race is run again at the end of main, when
        // this iteration's strings are gone. References would dangle.
        Race race{shot.name,
                  [=] {
                      // Decoding the source and writing the result belong to the timed part, since
                      // pngquant's time also includes reading and writing its files.
                      const QImage image(source);
                      const std::optional<PNGQuantizer::Result> q = PNGQuantizer::encode(image, 256);
                      return q && writeFile(ours, q->png);
                  },
                  [=] { return runTool("pngquant", {"--force", "--output", theirs, source}) == 0; }};
        // The timing also leaves our PNG and pngquant's on disk; optipng and all the size and SSIM
        // figures below depend on those files.
        const double ourMs = bench::timed(runs, race.ours), theirMs = bench::timed(runs, race.theirs);
        races.push_back(std::move(race));
        // In a kept folder an older output could still be there; with it gone, the size read below
        // comes from this run.
        QFile::remove(optimised);
        if (ourMs < 0 || theirMs < 0 || runTool("optipng", {"-o2", "-quiet", "-out", optimised, ours}) != 0) {
            std::fprintf(stderr, "%s: a run failed\n", shot.name);
            return 1;
        }
        const double sizeRatio = double(fileSize(ours)) / double(fileSize(theirs));
        const double ourSsim = ssim(ours, source), theirSsim = ssim(theirs, source);
        // Above 1 means optipng still found bytes to save: 1.02 is a file 2% larger than what it
        // made of it.
        const double optiRatio = double(fileSize(ours)) / double(fileSize(optimised));
        std::printf("  %-10s %10lld %10lld %6.2f %8.4f %8.4f %9.1f %9.1f %6.2f %10lld %6.3f\n", shot.name,
                    fileSize(ours), fileSize(theirs), sizeRatio, ourSsim, theirSsim, ourMs, theirMs, ourMs / theirMs,
                    fileSize(optimised), optiRatio);
        worstSize = std::max(worstSize, sizeRatio);
        worstTime = std::max(worstTime, ourMs / theirMs);
        // Pngquant's value less ours: 0.990 against 0.987 gives 0.003, within the goal of 0.005.
        worstSsim = std::max(worstSsim, theirSsim - ourSsim);
        worstOpti = std::max(worstOpti, optiRatio);
    }
    std::printf("  worst: size %.2fx (goal <= 0.90), SSIM %+.4f below pngquant (goal <= 0.005), time %.2fx (goal <= 0.50),"
                " against optipng -o2 %.3fx (goal <= 1.01)\n",
                worstSize, worstSsim, worstTime, worstOpti);

    const QString original = dir + "/photo.jpg", converted = dir + "/photo-convert.jpg";
    {
        // The writer has a block of its own, so it is destroyed and its file closed before
        // anything reads the photo.
        QImageWriter writer(original, "jpeg");
        writer.setQuality(92);
        if (!writer.write(photo())) return 1;
    }
    // Set inside the timed lambda, so it holds the size from the latest run and means something
    // only after bench::timed has returned.
    qint64 ourSize = 0;
    // References are fine in these lambdas, unlike in the loop above: what they name lives in main
    // for as long as the races do.
    Race photoRace{"photo",
                   [&] {
                       const auto r = Capture::compress(original.toStdString(), CompressionLevel::balanced);
                       // No result is a failed run here, whereas the light corpus falls back to
                       // the source: without a smaller file there is no size to compare.
                       if (!r) return false;
                       ourSize = r->after;
                       // Removing the output is part of the timed run, and keeps repeated runs
                       // from piling up files.
                       Capture::discard(r->url);
                       return true;
                   },
                   [&] {
                       // No shell is involved, so the ">" reaches ImageMagick as written and means
                       // "only shrink". The photo becomes 2560x1707.
                       return runTool(convert, {original, "-resize", "2560x2560>", "-quality", "62", converted}) == 0;
                   }};
    const double ourMs = bench::timed(runs, photoRace.ours), theirMs = bench::timed(runs, photoRace.theirs);
    races.push_back(std::move(photoRace));
    if (ourMs < 0 || theirMs < 0) {
        std::fprintf(stderr, "photo: a run failed\n");
        return 1;
    }
    std::printf("6000x4000 photo (%lld bytes) at balanced against convert -resize 2560x2560> -quality 62\n",
                fileSize(original));
    std::printf("  pelmar:  median %.1f ms, %lld bytes\n", ourMs, ourSize);
    std::printf("  convert: median %.1f ms, %lld bytes\n", theirMs, fileSize(converted));
    std::printf("  time ratio %.2f (goal <= 0.50), size ratio %.3f (goal <= 1.00)\n", ourMs / theirMs,
                double(ourSize) / double(fileSize(converted)));

    // This has to come last, after all measurements with every core. Tools started from here on
    // inherit the restriction, so both sides race under the same limit.
    if (bench::pinToOneCore() < 0) return 1;
    std::printf("the same times on one core (ours / theirs, median of %d runs):\n", runs);
    // The same closures run again on the same paths, so their outputs are overwritten and the
    // sizes printed earlier are not measured anew.
    for (const Race& race : races) {
        const double one = bench::timed(runs, race.ours), other = bench::timed(runs, race.theirs);
        std::printf("  %-10s %8.1f ms / %8.1f ms = %.2f\n", race.name.c_str(), one, other, one / other);
    }
    // Missed goals don't change the exit status; they can be seen only in the printed figures.
    return 0;
}
