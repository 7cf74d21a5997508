/*
 * Passes the panel's requests to the Capture functions and reports long jobs as a future with one
 * of three outcomes: a result, nothing gained, or a failure text. Replacing and restoring run
 * directly in the caller. Callers reach the engine through one shared pointer that install() can
 * redirect.
 */
#include "compress/PanelEngine.h"

#include "compress/core/CompressionFailure.h"
#include "compress/core/Conversion.h"
#include "compress/core/Dispatch.h"
#include "shell/Thumbnails.h"

namespace pelmar {

namespace {

// Nothing with a reason is a failure; without one, nothing was gained.
PanelEngine::Outcome explainedOutcome(std::optional<Capture::CompressionResult> result, const QString& failure) {
    if (!result && !failure.isEmpty()) return std::unexpected(failure);
    return result;
}

class RealEngine final : public PanelEngine {
public:
    QFuture<Outcome> compress(const std::filesystem::path& file, CompressionLevel level, Capture::Progress progress,
                              std::stop_token stop) override {
        // Shared with the continuation, which reads the text after the job has ended, when a plain
        // local would be gone.
        const Capture::FailureNote why = std::make_shared<QString>();
        return Capture::compressAny(file, level, std::move(progress), std::move(stop),
                                    Capture::TaskPriority::userInitiated, why)
            .then(QtFuture::Launch::Sync, [why](std::optional<Capture::CompressionResult> result) {
                return explainedOutcome(std::move(result), *why);
            });
    }
    QFuture<Outcome> convert(const std::filesystem::path& file, ConvertTarget target, Capture::Progress progress,
                             std::stop_token stop) override {
        // Copies the file, target, progress and stop token, since the job can outlive this call
        // and its reference parameters.
        return Capture::runInEngine(Capture::TaskPriority::userInitiated, [=] {
            std::optional<Capture::CompressionResult> result = Capture::convert(file, target, progress, stop);
            // The reason is looked up only without a result and without a stop, so a stopped
            // conversion ends as nothing gained.
            return explainedOutcome(result, result || stop.stop_requested() ? QString() : Capture::obstacle(file).value_or(QString()));
        });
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
    // Set on the first install(), before the pointer changes below, so it holds the real engine
    // that nullptr brings back.
    static PanelEngine* const real = installed();
    installed() = engine ? engine : real;
}

}  // namespace pelmar
