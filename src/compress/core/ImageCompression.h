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

// The encoding the level asks for: an indexed PNG from the quantizer for
// transparent images and, when `preferPNG`, for opaque ones of at most 6000
// reduced colours; otherwise a JPEG at the level's quality.
std::optional<EncodedImage> optimised(const QImage& image, CompressionLevel level, bool preferPNG);

// A JPEG of an opaque picture at `quality` (0…1) with Huffman tables made
// for it; grey pictures (Format_Grayscale8) give a one-channel JPEG.
std::optional<QByteArray> encodeJpeg(const QImage& image, double quality);

// The picture drawn over opaque white, without an alpha channel.
std::optional<QImage> flattenedOnWhite(const QImage& image);

}  // namespace pelmar::Capture
