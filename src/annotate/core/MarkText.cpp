/*
 * Turns pixel sizes into fonts and lays out text line by line. A font's point size depends on the
 * device's dpi, so `font` and the measuring functions need the same device for their results to
 * agree; without one, they share a 96 dpi image. `draw` measures on the painter's own device, so
 * its font should be made for that device.
 */
#include "annotate/core/MarkText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QStringList>
#include <algorithm>

namespace pelmar::MarkText {

namespace {

constexpr int kReferenceDpi = 96;

const QString& family() {
    static const QString name = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return name;
}

// Measures for callers without a device: an image at exactly 96 dpi.
const QPaintDevice* probe() {
    static const QImage image = [] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        i.setDotsPerMeterX(3780);  // 96.012 dpi, read back as 96
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &image;
}

const QPaintDevice* orProbe(const QPaintDevice* device) { return device ? device : probe(); }

}  // namespace

QFont font(double pixelSize, const QPaintDevice* device) {
    QFont f(family());
    f.setWeight(QFont::DemiBold);
    // Unhinted outlines keep fractional sizes and metrics exact at every zoom.
    f.setHintingPreference(QFont::PreferNoHinting);
    const int dpi = orProbe(device)->logicalDpiY();
    // Points are 1/72 inch: 20 pixels need 15 points at 96 dpi and 7.5 at 192. The floor keeps the
    // size above zero, which Qt requires.
    f.setPointSizeF(std::max(pixelSize, 0.01) * 72.0 / (dpi > 0 ? dpi : kReferenceDpi));
    return f;
}

double lineHeight(const QFont& font, const QPaintDevice* device) {
    const QFontMetricsF metrics(font, orProbe(device));
    return metrics.ascent() + metrics.descent();
}

QSizeF size(const QString& text, const QFont& font, const QPaintDevice* device) {
    const QFontMetricsF metrics(font, orProbe(device));
    // Empty text splits into one empty line, so it measures one line high and 0 wide; a trailing
    // newline adds a line.
    const QStringList lines = text.split(u'\n');
    double width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return {width, double(lines.size()) * (metrics.ascent() + metrics.descent())};
}

void draw(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font) {
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    const double step = metrics.ascent() + metrics.descent();
    // drawText takes the baseline, not the top, so the first line starts one ascent down.
    double baseline = topLeft.y() + metrics.ascent();
    for (const QString& line : text.split(u'\n')) {
        if (!line.isEmpty()) painter.drawText(QPointF(topLeft.x(), baseline), line);
        baseline += step;
    }
}

}  // namespace pelmar::MarkText
