#include "recorder/ScreenBackdrop.h"

#include "platform/Compositor.h"
#include "platform/ScreenGrabber.h"

#include <QGuiApplication>

namespace pelmar::ScreenBackdrop {

QImage frozen(const ScreenInfo& screen, const std::vector<ScreenInfo>& screens) {
    if (Compositor::running() || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    if (auto shot = ScreenGrabber::grab(Screens::toDevicePixels(QRectF(screen.geometry), screens)))
        return *std::move(shot);
    return {};
}

}  // namespace pelmar::ScreenBackdrop
