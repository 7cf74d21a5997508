#pragma once

#include "mcp/ToolBackend.h"
#include "shell/CaptureScreen.h"

#include <memory>
#include <mutex>

namespace pelmar {

// The tools' backend in the running program: Capture, the screen list and the
// region picker.
class CaptureToolBackend final : public ToolBackend {
public:
    std::optional<QString> refusal() const override;
    std::vector<ScreenInfo> screens() const override;
    // The screen under the pointer, else the primary one.
    std::optional<ScreenInfo> mainScreen() const override;
    std::expected<QImage, QString> fullScreen(const ScreenInfo& screen) override;
    std::expected<QImage, QString> region(const QRectF& rect) override;
    std::expected<std::filesystem::path, QString> save(const QImage& image) override;
    std::expected<QString, QString> recognizeText(const QImage& image) override;
    std::vector<std::filesystem::path> recent(int limit) override;
    void pickRegion(std::function<void(std::optional<QRectF>)> completion) override;

private:
    // The still screen the picker showed for the rectangle it last reported;
    // the capture of that rectangle is cut from it.
    std::mutex pickedMutex_;
    std::optional<std::pair<QRectF, std::shared_ptr<const Capture::FrozenScreen>>> picked_;
};

}  // namespace pelmar
