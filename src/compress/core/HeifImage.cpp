/*
 * Hands HEIF detection, decoding and encoding to a module asked for anew on each call; without it
 * isHeif answers false and the other two return nothing.
 */
#include "compress/core/HeifImage.h"

#include "compress/modules/heif/HeifModule.h"
#include "platform/core/Modules.h"
#include "shell/core/DecodeBudget.h"

namespace pelmar::Heif {

// The length test comes first because sliced needs bytes 4 to 7 to exist; twelve bytes also cover
// the major brand after the box type.
bool isHeif(QByteArrayView head) {
    // Every HEIF file opens with an "ftyp" box; anything else never needs the library.
    if (head.size() < 12 || head.sliced(4, 4) != QByteArrayView("ftyp")) return false;
    const auto heif = module<HeifModule>();
    return heif && (*heif)->isHeif(head);
}

std::optional<QImage> decode(const std::filesystem::path& file, std::int64_t maxPixels) {
    const auto heif = module<HeifModule>();
    if (!heif) return std::nullopt;
    return (*heif)->decode(file, maxPixels, &Capture::DecodeShare::reserve);
}

std::optional<QByteArray> encode(const QImage& image, int quality) {
    const auto heif = module<HeifModule>();
    if (!heif) return std::nullopt;
    return (*heif)->encode(image, quality);
}

}  // namespace pelmar::Heif
