#pragma once

#include <QRectF>
#include <functional>
#include <optional>

namespace pelmar {

// The region picker. Main thread only.
class RegionOverlay {
public:
    using Completion = std::function<void(std::optional<QRectF>)>;
    // Starts a selection, cancelling an open one first. The completion runs
    // exactly once on the main thread with a rectangle in screen space
    // (bottom-left origin of the primary screen, y up) or nothing.
    static void begin(Completion completion);
};

}  // namespace pelmar
