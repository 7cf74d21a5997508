#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/ConvertTarget.h"
#include "compress/core/Replacement.h"
#include "shell/core/CompressionServices.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace pelmar {

// What the compression panel asks of the engine, so tests can hold its work
// in their hands. The installed one is the real engine.
class PanelEngine {
public:
    // A scratch output, nothing gained, or why it failed.
    using Outcome = std::expected<std::optional<Capture::CompressionResult>, QString>;
    virtual ~PanelEngine() = default;

    virtual QFuture<Outcome> compress(const std::filesystem::path& file, CompressionLevel level,
                                      Capture::Progress progress, std::stop_token stop) = 0;
    virtual QFuture<Outcome> convert(const std::filesystem::path& file, ConvertTarget target,
                                     Capture::Progress progress, std::stop_token stop) = 0;
    virtual std::optional<Capture::Replaced> replaceInPlace(const std::filesystem::path& original,
                                                            const Capture::CompressionResult& result) = 0;
    virtual bool restore(const Capture::Replaced& replaced) = 0;
    // A picture of the file at most 400 points; `done` may run on any thread.
    virtual void thumbnail(const std::filesystem::path& file, std::function<void(std::optional<QImage>)> done) = 0;

    static PanelEngine& shared();
    // nullptr restores the real engine. Not owned.
    static void install(PanelEngine* engine);
};

}  // namespace pelmar
