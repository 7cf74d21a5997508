#include "compress/PanelEngine.h"

#include "compress/core/Conversion.h"
#include "compress/core/Dispatch.h"
#include "shell/Thumbnails.h"

namespace pelmar {

namespace {

class RealEngine final : public PanelEngine {
public:
    QFuture<Outcome> compress(const std::filesystem::path& file, CompressionLevel level, Capture::Progress progress,
                              std::stop_token stop) override {
        return Capture::compressAny(file, level, std::move(progress), std::move(stop));
    }
    QFuture<Outcome> convert(const std::filesystem::path& file, ConvertTarget target, Capture::Progress progress,
                             std::stop_token stop) override {
        return Capture::runInEngine(Capture::TaskPriority::userInitiated,
                                    [=] { return Capture::convert(file, target, progress, stop); });
    }
    std::optional<Capture::Replaced> replaceInPlace(const std::filesystem::path& original,
                                                    const Capture::CompressionResult& result) override {
        return Capture::replaceInPlace(original, result);
    }
    bool restore(const Capture::Replaced& replaced) override { return Capture::restore(replaced); }
    void thumbnail(const std::filesystem::path& file, std::function<void(std::optional<QImage>)> done) override {
        Capture::thumbnail(file, 400, [done = std::move(done)](std::optional<Capture::Thumbnail> thumb) {
            done(thumb && !thumb->image.isNull() ? std::optional(thumb->image) : std::nullopt);
        });
    }
};

PanelEngine*& installed() {
    static RealEngine real;
    static PanelEngine* engine = &real;
    return engine;
}

}  // namespace

PanelEngine& PanelEngine::shared() { return *installed(); }

void PanelEngine::install(PanelEngine* engine) {
    static PanelEngine* const real = installed();
    installed() = engine ? engine : real;
}

}  // namespace pelmar
