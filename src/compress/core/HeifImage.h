#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>

// HEIF containers (HEIC photos, AVIF), read by the libheif module; the module
// is opened only for files that begin like one.
namespace pelmar::Heif {

// Whether `head` (the first bytes of a file, 12 or more) begins a HEIF file
// that libheif reads.
bool isHeif(QByteArrayView head);

// The primary image with its rotation and mirroring applied, carrying its
// colour space; nothing when unreadable, larger than `maxPixels`, or the
// module is missing.
std::optional<QImage> decode(const std::filesystem::path& file, std::int64_t maxPixels);

// The image as HEIC bytes at `quality` (0…100), transparency kept; nothing
// when encoding fails or the module is missing.
std::optional<QByteArray> encode(const QImage& image, int quality);

}  // namespace pelmar::Heif
