#include "mcp/CaptureToolBackend.h"

#include "platform/Permissions.h"
#include "shell/Capture.h"
#include "shell/RegionOverlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QUtf8StringView>
#include <limits>
#include <sys/stat.h>

namespace pelmar {

namespace {

// A path a client can take from one line of text and open: UTF-8 (a name in
// another encoding would come back as a path that does not exist) and free
// of control characters and Unicode line breaks (which would split the line).
bool nameable(const std::string& path) {
    if (!QUtf8StringView(path).isValidUtf8()) return false;
    for (const char32_t c : QString::fromStdString(path).toStdU32String())
        if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
    return true;
}

// The entry itself, as the thumbnails take it: a link is never listed,
// whatever it points to ("passwd.png" -> /etc/passwd is no capture).
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<QString> CaptureToolBackend::refusal() const {
    if (Permissions::shared().granted(Permissions::Kind::screenRecording)) return std::nullopt;
    return Capture::describe(Capture::Failure::noAccess);
}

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
    std::vector<std::filesystem::path> files;
    if (limit <= 0) return files;
    for (std::filesystem::path& path : Capture::recent(std::numeric_limits<int>::max())) {
        if (files.size() >= static_cast<std::size_t>(limit)) break;
        if (nameable(path.native()) && isRegularFile(path.native())) files.push_back(std::move(path));
    }
    return files;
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
