#pragma once

#include <QPoint>

namespace pelmar {

struct PointerState {
    QPoint position;  // Qt global coordinates
    bool buttonsDown = false;
    QPoint devicePosition;  // X root pixels (Qt's global coordinates off X11)
};

// Where the pointer is and whether any of its buttons is held, asked of the
// X server: Qt alone knows the buttons only over this program's windows.
// Off X11, what Qt knows. Main thread.
PointerState queryPointer();

}  // namespace pelmar
