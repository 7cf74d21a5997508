#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace pelmar {

// The deflate level screenshots are saved with: fast, at little cost in size
// for screen content once rows are filtered.
inline constexpr int kPngLevel = 1;

// An 8-bit RGB PNG of the image, or RGBA when some pixel is not opaque.
// Rows are filtered one by one and deflated in bands on several threads.
// Nothing for a null image or when compression fails.
std::optional<QByteArray> encodePng(const QImage& image, int level = kPngLevel);

}  // namespace pelmar
