#pragma once

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

// Reading pictures from files that anyone may have put in the library: only
// regular files are opened (a FIFO under a picture's name would block for
// good), and every decoder checks its pixel and byte limits before it
// allocates.
namespace pelmar::Capture {

enum class FileProblem {
    unreadable,   // missing, no permission, an I/O error
    notRegular,   // a FIFO, device, socket or folder under a file's name
    tooLarge,     // more pixels or bytes than the decoders take
    undecodable,  // not a picture that can be read
    timedOut,     // the time given for it ran out
};

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline noDeadline = Deadline::max();

// Pictures decoded whole: 512 MiB at four bytes a pixel.
inline constexpr qint64 maxDecodePixels = qint64(128) << 20;
// JPEG, which the decoder itself scales down by up to eight in each direction.
inline constexpr qint64 maxScaledDecodePixels = qint64(256) << 20;
// An SVG document, after inflating a compressed one.
inline constexpr qint64 maxSvgBytes = qint64(16) << 20;
// Qt's own ceiling for any one picture (a 16-bit picture at our pixel limit
// takes eight bytes a pixel), and the room that the compression engine's
// pictures share (see DecodeBudget.h: decodes under a DecodeShare wait for it).
inline constexpr qint64 decodeAllocationLimit = qint64(1024) << 20;

// An open file descriptor that closes itself.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();
    int get() const { return fd_; }

private:
    int fd_;
};

// `size` scaled so its longer side is `box`, up or down; the shorter side is
// rounded (3000 x 2000 into 148 gives 148 x 99). Inline, as the decoder
// modules use them too.
inline QSize scaleTo(QSize size, int box) {
    const double scale = double(box) / std::max(size.width(), size.height());
    return {std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale)))};
}
// The same, but never enlarged.
inline QSize fitInto(QSize size, int box) {
    if (size.width() <= box && size.height() <= box) return size;
    return scaleTo(size, box);
}

// Opens `file` for reading when it is a regular file (symbolic links are
// followed). Never blocks: it is opened non-blocking and checked with fstat.
std::expected<FileHandle, FileProblem> openRegular(const std::filesystem::path& file);

// Sets the process-wide allocation limit of Qt's image readers. Called once
// at start-up; the readers below check their own, tighter limits first.
void setDecodeLimits();

// The whole first picture of `file`, upright.
std::expected<QImage, FileProblem> readImage(const std::filesystem::path& file, Deadline deadline = noDeadline);

// A picture of the open regular file `fd` whose longer side is at most `box`
// pixels, scaled while decoding where the format allows it. Vector art is
// drawn to fill the box.
std::expected<QImage, FileProblem> readScaledImage(int fd, int box, Deadline deadline);

// The first picture in `bytes` (a raster format, never SVG), upright, at
// most `box` pixels on its longer side when a box is given.
std::expected<QImage, FileProblem> readImage(const QByteArray& bytes, std::optional<int> box);

// The SVG document in the open regular file `fd`, inflated when it is
// compressed, never more than maxSvgBytes.
std::expected<QByteArray, FileProblem> readSvgDocument(int fd, Deadline deadline);

}  // namespace pelmar::Capture
