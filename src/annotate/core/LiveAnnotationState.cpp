/*
 * Keeps the rules of a live-annotation session: the settings become a stroke style on request, and
 * the history records which layer took each stroke. The strokes themselves stay in the layers, and
 * undo reaches them through the stored pointers, so a layer must outlive its history entries.
 */
#include "annotate/core/LiveAnnotationState.h"

#include <algorithm>

namespace pelmar {

QColor backgroundColor(DownloadBackground background) {
    return background == DownloadBackground::white ? QColor(Qt::white) : QColor(Qt::black);
}

const std::array<QColor, 5>& LiveAnnotationState::palette() {
    static const std::array<QColor, 5> colors{
        QColor::fromRgbF(1.0f, 0.27f, 0.23f), QColor::fromRgbF(1.0f, 0.84f, 0.04f),
        QColor::fromRgbF(0.21f, 0.82f, 0.60f), QColor::fromRgbF(0.04f, 0.52f, 1.0f), QColor(Qt::white)};
    return colors;
}

double LiveAnnotationState::strokeWidth(int thickness) {
    static constexpr double widths[] = {3, 6, 11};
    // Out-of-range thicknesses take the nearest width: -1 gives 3 and 7 gives 11.
    return widths[std::clamp(thickness, 0, 2)];
}

bool LiveAnnotationState::start() {
    if (isActive) return false;
    isActive = true;
    passThrough = false;
    return true;
}

bool LiveAnnotationState::stop() {
    if (!isActive) return false;
    isActive = false;
    history.clear();
    return true;
}

void LiveAnnotationState::cycleThickness() { thickness = (thickness + 1) % 3; }

StrokeStyle LiveAnnotationState::style() const {
    return StrokeStyle{.tool = tool, .color = color, .width = strokeWidth(thickness), .fades = fades};
}

AnnotationLayer* LiveAnnotationState::undo() {
    while (!history.empty()) {
        AnnotationLayer* layer = history.back();
        history.pop_back();
        // An entry whose layer has nothing to remove is dropped and the search goes on: with
        // history A, B, B and B empty, both B entries go and A loses its newest stroke.
        if (layer && layer->removeLast()) return layer;
    }
    return nullptr;
}

void LiveAnnotationState::clear(const std::vector<AnnotationLayer*>& layers) {
    for (AnnotationLayer* layer : layers)
        if (layer) layer->clear();
    history.clear();
}

}  // namespace pelmar
