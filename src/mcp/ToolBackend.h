#pragma once

#include "platform/Screens.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

// What the tools need of the capture services. The live one goes to Capture
// and the region picker; tests put a fake in its place. Errors are the
// sentences the client is told.
class ToolBackend {
public:
    virtual ~ToolBackend() = default;

    // Main thread. Why screen capture is refused here (the user sentence),
    // or nothing when it is allowed.
    virtual std::optional<QString> refusal() const = 0;

    // Main thread. The displays, primary first, and the one the platform
    // considers current (none when there is no display at all). Grabs on
    // other threads use the list as last read here.
    virtual std::vector<ScreenInfo> screens() const = 0;
    virtual std::optional<ScreenInfo> mainScreen() const = 0;

    // Block while they work; called off the main thread, possibly several at once.
    virtual std::expected<QImage, QString> fullScreen(const ScreenInfo& screen) = 0;
    // `rect` is in screen space (bottom-left origin of the primary display, y up).
    virtual std::expected<QImage, QString> region(const QRectF& rect) = 0;
    virtual std::expected<std::filesystem::path, QString> save(const QImage& image) = 0;
    virtual std::expected<QString, QString> recognizeText(const QImage& image) = 0;

    // Main thread. The newest library files that a client can be handed:
    // regular files whose paths are UTF-8 and hold no line break.
    virtual std::vector<std::filesystem::path> recent(int limit) = 0;
    // Lets the user drag out a rectangle; the completion runs once on the main
    // thread with the rectangle in screen space, or nothing when cancelled.
    virtual void pickRegion(std::function<void(std::optional<QRectF>)> completion) = 0;
};

}  // namespace pelmar
