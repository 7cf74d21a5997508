#include "mcp/CaptureToolBackend.h"

#include "shell/Capture.h"
#include "shell/RegionOverlay.h"

#include <QCursor>
#include <QGuiApplication>

namespace pelmar {

std::vector<ScreenInfo> CaptureToolBackend::screens() const {
    return Screens::shared().all();
}

std::optional<ScreenInfo> CaptureToolBackend::mainScreen() const {
    const std::vector<ScreenInfo> all = screens();
    if (all.empty()) return std::nullopt;
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) {
        for (const ScreenInfo& screen : all)
            if (screen.screen == under) return screen;
    }
    return all.front();
}

std::expected<QImage, QString> CaptureToolBackend::fullScreen(const ScreenInfo& screen) {
    auto image = Capture::fullScreen(screen);
    if (!image) return std::unexpected(image.error().message());
    return *std::move(image);
}

std::expected<QImage, QString> CaptureToolBackend::region(const QRectF& rect) {
    std::shared_ptr<const Capture::FrozenScreen> seen;
    {
        std::lock_guard lock(pickedMutex_);
        if (picked_ && picked_->first == rect) {
            seen = std::move(picked_->second);
            picked_.reset();
        }
    }
    auto image = Capture::region(rect, seen.get());
    if (!image) return std::unexpected(image.error().message());
    return *std::move(image);
}

std::expected<std::filesystem::path, QString> CaptureToolBackend::save(const QImage& image) {
    auto path = Capture::save(image);
    if (!path) return std::unexpected(path.error().message());
    return *std::move(path);
}

std::expected<QString, QString> CaptureToolBackend::recognizeText(const QImage& image) {
    return Capture::recognizeText(image);
}

std::vector<std::filesystem::path> CaptureToolBackend::recent(int limit) {
    return Capture::recent(limit);
}

void CaptureToolBackend::pickRegion(std::function<void(std::optional<QRectF>)> completion) {
    RegionOverlay::begin([this, completion = std::move(completion)](std::optional<QRectF> rect) {
        {
            std::lock_guard lock(pickedMutex_);
            picked_.reset();
            if (rect)
                if (auto seen = RegionOverlay::frozenScreen()) picked_.emplace(*rect, std::move(seen));
        }
        completion(rect);
    });
}

}  // namespace pelmar
