#pragma once

#include "compress/core/CompressionResult.h"
#include "shell/core/CompressionServices.h"

#include <QByteArray>
#include <QImage>
#include <filesystem>
#include <optional>

namespace pelmar::Capture {

// Re-encoded image bytes and their extension, "png" or "jpg".
struct EncodedImage {
    QByteArray data;
    std::string ext;
};

// Shrinks one still image into a scratch file named <stem>-compressed.png
// or .jpg; nothing when it would not be smaller or anything fails. A file
// ending in ".pdf" goes to the PDF compressor. The input is never touched.
std::optional<CompressionResult> compress(const std::filesystem::path& file, CompressionLevel level);

// The first image of a regular file, decoded at the level's size limit with
// its orientation applied, in sRGB; nothing when unreadable or beyond the
// decoders' pixel limits (checked from the header before decoding).
std::optional<QImage> scaledImage(const std::filesystem::path& file, CompressionLevel level);
// The same for a picture held in memory (PNG, TIFF, JPEG … never SVG).
std::optional<QImage> scaledImage(const QByteArray& data, CompressionLevel level);

// Whether some pixel is not fully opaque.
bool hasTransparency(const QImage& image);

// The encoding the level asks for: a PNG for transparent images and, when
// `preferPNG`, for opaque ones of at most 6000 reduced colours; otherwise a
// JPEG at the level's quality. The PNG keeps the picture's own colours when
// it has at most 256 (at strong, at most its palette size); else it is the
// quantizer's, kept only when within the level's banding floor (none at
// strong), else the smaller of a dithered palette within the floor and a
// lossless PNG.
std::optional<EncodedImage> optimised(const QImage& image, CompressionLevel level, bool preferPNG);

// The PNG of `optimised` for any picture: its own colours, or a palette
// within the level's floor, or lossless. Nothing when no encoder works.
std::optional<QByteArray> palettePng(const QImage& image, CompressionLevel level);

// The largest difference, in levels of 255, between the two pictures'
// channels (premultiplied, alpha included) once each is averaged over
// blocks of `factor` pixels; 255 for pictures of different sizes. Averaging
// hides dither noise; bands stay.
int downscaledError(const QImage& a, const QImage& b, int factor = 8);
// The most a palette PNG may differ so at each level: 2 at light, 4 at
// balanced, no limit at strong.
std::optional<int> bandingFloor(CompressionLevel level);

// A JPEG of an opaque picture at `quality` (0…1) with Huffman tables made
// for it; grey pictures (Format_Grayscale8) give a one-channel JPEG.
std::optional<QByteArray> encodeJpeg(const QImage& image, double quality);

// The picture drawn over opaque white, without an alpha channel.
std::optional<QImage> flattenedOnWhite(const QImage& image);

}  // namespace pelmar::Capture
