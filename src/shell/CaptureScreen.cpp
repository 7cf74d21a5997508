#include "shell/CaptureScreen.h"

#include "platform/Permissions.h"
#include "platform/ScreenGrabber.h"

namespace pelmar::Capture {

namespace {

constexpr qreal kMinimumSize = 4;  // points, both ways

std::unexpected<CaptureError> fail(Failure failure) {
    return std::unexpected(CaptureError{failure, {}});
}

bool screenRecordingGranted() {
    return Permissions::shared().granted(Permissions::Kind::screenRecording);
}

// A rectangle in Qt's global coordinates, grabbed in device pixels.
std::expected<QImage, CaptureError> grab(const QRectF& qtRect,
                                         const std::vector<ScreenInfo>& screens) {
    auto image = ScreenGrabber::grab(Screens::toDevicePixels(qtRect, screens));
    if (!image) return std::unexpected(CaptureError{std::nullopt, image.error()});
    return std::move(*image);
}

}  // namespace

std::expected<QImage, CaptureError> fullScreen(const ScreenInfo& screen) {
    if (!screenRecordingGranted()) return fail(Failure::noAccess);
    if (!screen.number) return fail(Failure::noDisplay);

    // The number names the display; its bounds are read now, since the
    // screen object may be older than the last change of layout. A number
    // that no current screen has is a display that went away.
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    const auto current = std::find_if(screens.begin(), screens.end(),
                                      [&](const ScreenInfo& s) { return s.number == screen.number; });
    if (current == screens.end()) return fail(Failure::noDisplay);
    return grab(QRectF(current->geometry), screens);
}

std::expected<QImage, CaptureError> region(const QRectF& rect) {
    if (!screenRecordingGranted()) return fail(Failure::noAccess);

    // Display space: origin at the primary screen's top-left corner, y down.
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    const QRectF primary = screens.empty() ? QRectF() : QRectF(screens.front().geometry);
    const qreal top = screens.empty() ? 0 : Screens::toScreenSpace(primary, primary).y() + primary.height();
    const QRectF display(rect.x(), top - (rect.y() + rect.height()), rect.width(), rect.height());
    if (display.width() < kMinimumSize || display.height() < kMinimumSize)
        return fail(Failure::tooSmall);

    return grab(display.translated(primary.topLeft()), screens);
}

}  // namespace pelmar::Capture
