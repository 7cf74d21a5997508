#include "shell/CaptureScreen.h"

#include "platform/Permissions.h"
#include "platform/ScreenGrabber.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pelmar::Capture {

namespace {

constexpr qreal kMinimumSize = 4;  // points, both ways
constexpr qint64 kBudgetScreens = 4;

std::unexpected<CaptureError> fail(Failure failure) {
    return std::unexpected(CaptureError{failure, {}});
}

std::unexpected<CaptureError> fail(const QString& message) {
    return std::unexpected(CaptureError{std::nullopt, message});
}

bool screenRecordingGranted() {
    return Permissions::shared().granted(Permissions::Kind::screenRecording);
}

// The part of a Qt global rectangle that the screens show: the box around
// its pieces on each of them.
QRectF onScreens(const QRectF& qt, const std::vector<ScreenInfo>& screens) {
    QRectF shown;
    for (const ScreenInfo& s : screens) {
        const QRectF piece = qt & QRectF(s.geometry);
        if (!piece.isEmpty()) shown |= piece;
    }
    return shown;
}

std::expected<QImage, CaptureError> cut(const FrozenScreen& seen, const QRect& device) {
    for (const auto& [where, picture] : seen.parts)
        if (where.contains(device)) return picture.copy(device.translated(-where.topLeft()));
    // Across screens: what lies between them stays black, as on the live root.
    QImage out(device.size(), QImage::Format_RGB32);
    if (out.isNull()) return fail(QStringLiteral("The screen image is too large."));
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const auto& [where, picture] : seen.parts) {
        const QRect common = where & device;
        if (!common.isEmpty())
            painter.drawImage(common.topLeft() - device.topLeft(), picture, common.translated(-where.topLeft()));
    }
    return out;
}

// A rectangle in Qt's global coordinates, clipped to the screens and taken
// in device pixels from the live screen or from `seen`.
std::expected<QImage, CaptureError> capture(const QRectF& qtRect, const std::vector<ScreenInfo>& screens,
                                            const FrozenScreen* seen) {
    const QRectF shown = onScreens(qtRect, screens);
    if (shown.width() < kMinimumSize || shown.height() < kMinimumSize) return fail(Failure::tooSmall);
    const QRect device = Screens::toDevicePixels(shown, screens);
    if (qint64(device.width()) * device.height() > pixelBudget(screens))
        return fail(QStringLiteral("That selection is too large to capture."));
    if (seen) return cut(*seen, device);
    auto image = ScreenGrabber::grab(device);
    if (!image) return fail(image.error());
    return std::move(*image);
}

}  // namespace

qint64 pixelBudget(const std::vector<ScreenInfo>& screens) {
    qint64 largest = 0;
    for (const ScreenInfo& s : screens) {
        const QSizeF pixels = QSizeF(s.geometry.size()) * s.devicePixelRatio;
        largest = std::max(largest, qint64(pixels.width()) * qint64(pixels.height()));
    }
    return kBudgetScreens * largest;
}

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
    return capture(QRectF(current->geometry), screens, nullptr);
}

std::expected<QImage, CaptureError> region(const QRectF& rect, const FrozenScreen* seen) {
    if (!screenRecordingGranted()) return fail(Failure::noAccess);

    // Display space: origin at the primary screen's top-left corner, y down.
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    const QRectF primary = screens.empty() ? QRectF() : QRectF(screens.front().geometry);
    const qreal top = screens.empty() ? 0 : Screens::toScreenSpace(primary, primary).y() + primary.height();
    const QRectF display(rect.x(), top - (rect.y() + rect.height()), rect.width(), rect.height());
    const bool finite = std::isfinite(display.left()) && std::isfinite(display.right()) &&
                        std::isfinite(display.top()) && std::isfinite(display.bottom());
    if (!finite || display.width() < kMinimumSize || display.height() < kMinimumSize)
        return fail(Failure::tooSmall);  // no screen shows a rectangle without finite edges

    return capture(display.translated(primary.topLeft()), screens, seen);
}

}  // namespace pelmar::Capture
