#pragma once

#include <QPoint>
#include <memory>
#include <optional>

struct _XDisplay;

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

// The pointer asked over an X connection of its own, for a caller that asks
// many times a second (the recorder's sampling) without queueing behind the
// GUI's requests. It sees every move, a program's warps included. One
// thread at a time; the connection closes with the reader.
class PointerReader {
public:
    // Nothing when the display does not open.
    static std::unique_ptr<PointerReader> open();
    ~PointerReader();
    PointerReader(const PointerReader&) = delete;
    PointerReader& operator=(const PointerReader&) = delete;

    // X root pixels; nothing when the server did not answer.
    std::optional<QPoint> devicePosition();

private:
    explicit PointerReader(_XDisplay* display) : display_(display) {}
    _XDisplay* display_;
};

}  // namespace pelmar
