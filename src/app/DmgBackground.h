#pragma once

#include <QByteArray>
#include <QImage>
#include <filesystem>
#include <optional>

// The installer background of the design: a dark 640 x 420 point picture with
// the mark, a two-line instruction, two slots and a dashed arrow from one to
// the other. Drawn by code for "--export-dmg-background" only; Linux installs
// need no disk image, the picture stays for the design's own uses.
namespace pelmar::DmgBackground {

// The picture at `scale` pixels per point: 640·scale x 420·scale pixels,
// device pixel ratio `scale` and 72·scale dpi, so that it always measures
// 640 x 420 points. Null when the bitmap cannot be made.
QImage image(double scale);

// The same picture as PNG bytes (with its resolution); nothing on failure.
std::optional<QByteArray> render(double scale);

// "--export-dmg-background": `base` + ".png" at scale 1, then `base` +
// "@2x.png" at scale 2, each replacing an existing file. Stops at the first
// failure (no second file when the first fails). Prints nothing.
bool exportTo(const std::filesystem::path& base);

}  // namespace pelmar::DmgBackground
