#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace pelmar {

// Deflate level chosen for each band by what its filtered rows hold: flat
// screen content (windows, text) takes the lazy matcher of level 4, which
// makes real screenshots 5 to 25 % smaller for about a third more time
// there (level 5 and up add time for little more); grain and photos, where
// lazy matching gains nothing, take the fast matcher of level 2.
inline constexpr int kPngLevelByContent = -1;
inline constexpr int kPngLevelFlat = 4;
inline constexpr int kPngLevelBusy = 2;

// An 8-bit RGB PNG of the image, or RGBA when some pixel is not opaque.
// Rows are filtered one by one and deflated in bands on several threads, at
// `level` (0 to 9) or at the level each band's content asks for.
// Nothing for a null image or when compression fails.
std::optional<QByteArray> encodePng(const QImage& image, int level = kPngLevelByContent);

}  // namespace pelmar
