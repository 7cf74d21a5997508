/*
 * Asks the X server where the pointer is, in two ways. The one-off query uses Qt's own connection,
 * adds the button state and falls back to Qt's knowledge; the reader holds a private connection
 * and returns root pixels alone.
 */
#include "platform/PointerQuery.h"

#include "platform/XThreads.h"

#include <QCursor>
#include <QGuiApplication>

#include <X11/Xlib.h>

namespace pelmar {

PointerState queryPointer() {
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        Display* display = x11->display();
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (display && XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
            const qreal ratio = qGuiApp->devicePixelRatio();
            // The mask also carries modifier keys, so Shift held alone must not read as a button.
            constexpr unsigned int buttons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
            // At ratio 2 the root pixel (301, 200) becomes (150, 100), the fraction dropped; the
            // last member keeps (301, 200).
            return {QPoint(int(rx / ratio), int(ry / ratio)), (mask & buttons) != 0, QPoint(rx, ry)};
        }
    }
    return {QCursor::pos(), QGuiApplication::mouseButtons() != Qt::NoButton, QCursor::pos()};
}

std::unique_ptr<PointerReader> PointerReader::open() {
    Display* display = XThreads::open(nullptr);
    if (!display) return nullptr;
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<PointerReader>(new PointerReader(display));
}

PointerReader::~PointerReader() { XThreads::close(display_); }

std::optional<QPoint> PointerReader::devicePosition() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;  // on another screen of the display
    return QPoint(rx, ry);
}

}  // namespace pelmar
