#include "compress/core/PdfCompression.h"

namespace pelmar::Capture {

std::optional<CompressionResult> compressPDF(const std::filesystem::path&, CompressionLevel, const Progress&) {
    return std::nullopt;
}

}  // namespace pelmar::Capture
