/*
 * Turns an export quality and a canvas into a pixel size, with the height limit applied before
 * scaling so that both sides shrink together.
 */
#include "render/core/OutputSize.h"

#include <algorithm>
#include <cmath>

namespace pelmar::OutputSize {

int qualityHeight(ExportSettings::Quality quality) {
    switch (quality) {
    case ExportSettings::Quality::p720: return 720;
    case ExportSettings::Quality::p1080: return 1080;
    case ExportSettings::Quality::k4: return 2160;
    }
    return 1080;
}

QSize scaled(QSize canvas, int targetHeight) {
    if (canvas.isEmpty() || targetHeight <= 0) return {2, 2};
    const double scale = double(targetHeight) / canvas.height();
    // A canvas far wider than high could scale beyond what a size holds.
    const auto even = [](double side) {
        // A 1366 x 768 canvas at 720 lines gives a width of 1280.6, whose half rounds to 640, so
        // 1280. The upper bound is the largest even int, which keeps the conversion from
        // overflowing.
        return int(std::clamp(2 * std::round(side / 2), 2.0, double(std::numeric_limits<int>::max() - 1)));
    };
    return {even(canvas.width() * scale), even(canvas.height() * scale)};
}

QSize of(const EditorProject& project, QSize source, int maxHeight) {
    const QSize canvas = project.background.backdrop().canvasSize(source);
    return scaled(canvas, std::min(maxHeight, qualityHeight(project.exportSettings.quality)));
}

}  // namespace pelmar::OutputSize
