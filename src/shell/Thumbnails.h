#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace pelmar::Capture {

// A small picture of a file: the pixels, and the size in points to show them at.
// Scaled decodes and the disk cache give half the pixel size (whole points);
// rendered documents, movie frames and icons are shown at the size asked for.
struct Thumbnail {
    QImage image;
    QSize size;

    bool operator==(const Thumbnail& other) const { return image == other.image && size == other.size; }
};

using ThumbnailCompletion = std::function<void(std::optional<Thumbnail>)>;

// Makes a thumbnail of `file` whose longer side is at most `maxPixel` points
// (twice that in pixels), from the memory cache, the disk cache, or the file.
// Returns at once; `completion` runs exactly once, on a worker thread of the
// file-work pool — callers move to the main thread before touching a view.
// When that pool's queue is full, it runs at once with none. Only regular
// files are read, and each request is bounded in time and pixels.
void thumbnail(const std::filesystem::path& file, double maxPixel, ThumbnailCompletion completion);

// The disk cache: $XDG_CACHE_HOME/pelmar/Thumbnails, created when nothing is there.
std::filesystem::path thumbnailCacheFolder();

// "<stem>-<bytes>-<mtime seconds>-<maxPixel>.jpg", with "/" and ":" in the
// stem replaced by "_" and the stem cut (on a UTF-8 boundary) so the name
// stays within the file system's 255 bytes.
std::string thumbnailCacheName(const std::string& stem, std::uint64_t bytes, std::int64_t mtimeSeconds,
                               double maxPixel);

// The cache name of a request for `file`, from its current size and
// modification time (both 0 when the file cannot be read).
std::string thumbnailCacheName(const std::filesystem::path& file, double maxPixel);

// Forgets the thumbnails held in memory (the disk cache stays), as after a relaunch.
void dropThumbnailMemory();

}  // namespace pelmar::Capture
