#pragma once

#include "annotate/core/AnnotationLayer.h"

#include <QColor>
#include <array>
#include <vector>

namespace pelmar {

// The background a downloaded drawing is laid on, in the chooser's order.
enum class DownloadBackground { black, white };
QColor backgroundColor(DownloadBackground background);

// A live-annotation session's settings and history, apart from its windows.
// Tool, ink, thickness and fading carry over from one session to the next;
// click-through is off at every start.
struct LiveAnnotationState {
    // Red, yellow, green, blue and white, fully opaque.
    static const std::array<QColor, 5>& palette();
    // 3, 6 or 11 points for thickness 0, 1 or 2.
    static double strokeWidth(int thickness);

    bool isActive = false;
    AnnotationTool tool = AnnotationTool::pen;
    QColor color = palette()[0];
    int thickness = 1;
    bool fades = false;
    bool passThrough = false;
    // For every committed stroke, oldest first, the layer that took it. An
    // entry stays when its stroke fades away; undo, clear and stop remove them.
    std::vector<AnnotationLayer*> history;

    // False when a session runs already.
    bool start();
    // False when none runs. Forgets the history.
    bool stop();
    // 6 -> 11 -> 3 -> 6 points.
    void cycleThickness();
    StrokeStyle style() const;

    // Removes the newest stroke of the most recent history entry whose layer
    // still holds strokes, dropping the entries passed on the way. The layer
    // changed, or nullptr when nothing was left to undo.
    AnnotationLayer* undo();
    // Empties every layer and the history.
    void clear(const std::vector<AnnotationLayer*>& layers);
};

}  // namespace pelmar
