#pragma once

#include <QPointF>

namespace pelmar {

// One pointer sample of a recording.
struct CursorSample {
    double time = 0;          // seconds on the recording timeline (pauses removed)
    QPointF position{};       // over the captured area: 0 at its left and top, 1 at its right and bottom; not clamped
    bool isClick = false;     // a mouse button went down at this instant
    bool isKeyPress = false;  // a key went down at this instant

    // Exact: every number compares numerically (1 equals 1.0, NaN equals nothing).
    bool operator==(const CursorSample& other) const;
};

}  // namespace pelmar
