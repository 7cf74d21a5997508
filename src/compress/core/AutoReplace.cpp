/*
 * Compresses a file and swaps the result in only when enough is gained. The decision runs as a
 * continuation of compressAny's future, so the caller gets one future covering both steps.
 */
#include "compress/core/AutoReplace.h"

#include "compress/core/Dispatch.h"
#include "compress/core/Replacement.h"
#include "compress/core/Scratch.h"

namespace pelmar::AutoCompress {

bool worthReplacing(std::int64_t before, std::int64_t after) {
    // With 1000 bytes before, 750 after passes and 751 does not. An empty file is refused first,
    // since 0 >= 0 would pass.
    return before > 0 && static_cast<double>(before) * 0.75 >= static_cast<double>(after);
}

QFuture<std::optional<Capture::CompressionResult>> replace(const std::filesystem::path& file, CompressionLevel level) {
    // `file` is captured by value because the continuation may run after this call has returned.
    return Capture::compressAny(file, level, {}, {}, Capture::TaskPriority::utility)
        .then(QtFuture::Launch::Sync, [file](std::optional<Capture::CompressionResult> result)
                                          -> std::optional<Capture::CompressionResult> {
            if (!result) return std::nullopt;
            if (!worthReplacing(result->before, result->after)) {
                Capture::discard(result->url);
                return std::nullopt;
            }
            const std::optional<Capture::Replaced> replaced = Capture::replaceInPlace(file, *result);
            if (!replaced) return std::nullopt;
            return replaced->result;
        });
}

}  // namespace pelmar::AutoCompress
