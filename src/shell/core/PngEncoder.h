#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace pelmar {

// Deflate level (libdeflate's, 0 to 12) chosen for each band by what its
// filtered rows hold: flat screen content (windows, text) takes level 5,
// whose lazy matcher makes real screenshots smaller for little more time;
// grain and photos, where lazy matching gains little, take the fast matcher
// of level 2. The strongest level is for files kept, not for captures.
inline constexpr int kPngLevelByContent = -1;
inline constexpr int kPngLevelFlat = 5;
inline constexpr int kPngLevelBusy = 2;
inline constexpr int kPngLevelStrongest = 12;

// An 8-bit RGB PNG of the image, or RGBA when some pixel is not opaque.
// Rows are filtered one by one and deflated in bands on several threads, at
// `level` (0 to 12) or at the level each band's content asks for.
// Nothing for a null image or when compression fails.
std::optional<QByteArray> encodePng(const QImage& image, int level = kPngLevelByContent);

}  // namespace pelmar
