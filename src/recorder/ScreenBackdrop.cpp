#include "recorder/ScreenBackdrop.h"

#include "platform/Compositor.h"
#include "platform/Memory.h"
#include "platform/ScreenGrabber.h"

#include <QGuiApplication>

namespace pelmar::ScreenBackdrop {

QImage frozen(const ScreenInfo& screen, const std::vector<ScreenInfo>& screens) {
    if (Compositor::running() || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    auto shot = ScreenGrabber::grab(Screens::toDevicePixels(QRectF(screen.geometry), screens));
    // The grab's shared memory goes back once grabs pause, as a capture's does.
    Memory::trimSoon();
    if (shot) return *std::move(shot);
    return {};
}

}  // namespace pelmar::ScreenBackdrop
