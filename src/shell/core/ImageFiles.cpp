#include "shell/core/ImageFiles.h"

#include "shell/core/DecodeBudget.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace pelmar::Capture {

namespace {


bool expired(Deadline deadline) { return deadline != noDeadline && std::chrono::steady_clock::now() >= deadline; }

// A file device over a descriptor that fails its reads once the deadline has
// passed, so a decoder reading a large file stops in time.
class DeadlineFile : public QFile {
public:
    DeadlineFile(int fd, Deadline deadline) : deadline_(deadline) {
        ok_ = open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    }
    bool ok() const { return ok_; }
    bool timedOut() const { return timedOut_; }

protected:
    qint64 readData(char* data, qint64 size) override {
        if (expired(deadline_)) {
            timedOut_ = true;
            return -1;
        }
        return QFile::readData(data, size);
    }

private:
    Deadline deadline_;
    bool ok_ = false;
    bool timedOut_ = false;
};

// Reads the whole file into memory, refusing more than `limit` bytes.
std::expected<QByteArray, FileProblem> readAll(int fd, qint64 limit, Deadline deadline) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(FileProblem::unreadable);
    if (st.st_size > limit) return std::unexpected(FileProblem::tooLarge);
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (expired(deadline)) return std::unexpected(FileProblem::timedOut);
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<size_t>(std::min<qsizetype>(bytes.size() - done, 1 << 20)), done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(FileProblem::unreadable);
        if (n == 0) break;  // the file shrank meanwhile
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

bool gzipped(const QByteArray& bytes) { return bytes.startsWith("\x1f\x8b"); }

// Inflates a gzip stream into at most `limit` bytes.
std::expected<QByteArray, FileProblem> gunzip(const QByteArray& packed, qint64 limit, Deadline deadline) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::unexpected(FileProblem::undecodable);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    QByteArray out;
    constexpr qsizetype kStep = 256 * 1024;
    int status = Z_OK;
    std::expected<QByteArray, FileProblem> result = std::unexpected(FileProblem::undecodable);
    while (status == Z_OK) {
        if (out.size() > limit) {
            result = std::unexpected(FileProblem::tooLarge);
            break;
        }
        if (expired(deadline)) {
            result = std::unexpected(FileProblem::timedOut);
            break;
        }
        const qsizetype used = out.size();
        out.resize(used + kStep);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(kStep);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(used + kStep - static_cast<qsizetype>(stream.avail_out));
    }
    if (status == Z_STREAM_END) {
        if (out.size() > limit) result = std::unexpected(FileProblem::tooLarge);
        else result = std::move(out);
    }
    inflateEnd(&stream);
    return result;
}

bool isSvg(const QByteArray& format) { return format == "svg" || format == "svgz"; }

qint64 pixels(QSize size) { return qint64(size.width()) * size.height(); }

// Draws an SVG document through Qt's reader, which gets only the plain,
// bounded text: into the box when there is one, else at the document's own
// size within the pixel limit.
std::expected<QImage, FileProblem> svgImage(int fd, std::optional<int> box, Deadline deadline) {
    std::expected<QByteArray, FileProblem> document = readSvgDocument(fd, deadline);
    if (!document) return std::unexpected(document.error());
    QBuffer buffer(&*document);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    QSize size = reader.size();
    if (box) {
        // Vector art is drawn straight at the box size, enlarged if need be.
        size = size.isEmpty() ? QSize(*box, *box) : scaleTo(size, *box);
    } else if (size.isEmpty() || pixels(size) > maxDecodePixels) {
        return std::unexpected(size.isEmpty() ? FileProblem::undecodable : FileProblem::tooLarge);
    }
    reader.setScaledSize(size);
    DecodeShare::reserve(pixels(size) * 4);
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(FileProblem::undecodable);
    return image;
}

// About what decoding a picture of `stored` pixels takes: the decoded
// picture (JPEG scaled while decoding comes at most twice the box's size on
// each side) and its copy scaled into the box.
qint64 decodeBytes(QSize stored, QImage::Format format, std::optional<int> box, bool scalesWhileDecoding) {
    const int depth = format == QImage::Format_Invalid ? 32 : std::max(32, int(QImage::toPixelFormat(format).bitsPerPixel()));
    const qint64 scaled = box ? pixels(fitInto(stored, *box)) : 0;
    const qint64 decoded = scalesWhileDecoding ? std::min(pixels(stored), 4 * scaled) : pixels(stored);
    return decoded * depth / 8 + scaled * 4;
}

// The first picture on `device`, whose content is the raster `format`: at
// most `box` pixels on its longer side when a box is given, else whole.
std::expected<QImage, FileProblem> decodeRaster(QIODevice& device, const QByteArray& format, std::optional<int> box) {
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // A top-down BMP tells its height as a negative number, which makes the
    // size invalid while the reader still decodes it whole: the limits hold
    // for its magnitude.
    const QSize told(int(std::min<qint64>(qAbs(qint64(stored.width())), INT_MAX)),
                     int(std::min<qint64>(qAbs(qint64(stored.height())), INT_MAX)));
    // JPEG decodes straight to an eighth of its size; other formats decode
    // whole before they are scaled.
    const bool scalesWhileDecoding = box && format == "jpeg";
    if (pixels(told) > (scalesWhileDecoding ? maxScaledDecodePixels : maxDecodePixels))
        return std::unexpected(FileProblem::tooLarge);
    // A reader whose header failed can answer any number for the format:
    // it is asked only once the size was read. Pictures with a colour table
    // (palette PNGs, GIFs) would be scaled in their palette, which speckles
    // them: they are read whole and scaled in 32 bits below.
    const QImage::Format decoded = stored.isValid() ? reader.imageFormat() : QImage::Format_Invalid;
    const bool paletted =
        decoded == QImage::Format_Indexed8 || decoded == QImage::Format_Mono || decoded == QImage::Format_MonoLSB;
    // The limit holds for the longer side in the stored orientation, which
    // is the same after any rotation.
    if (box && stored.isValid() && !paletted) reader.setScaledSize(fitInto(stored, *box));
    if (stored.isValid() || (told.width() > 1 && told.height() > 1))
        DecodeShare::reserve(decodeBytes(told, decoded, box, scalesWhileDecoding));
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(FileProblem::undecodable);
    if (box && paletted) {
        // In full colour also when small: whoever shows it scales it again.
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.width() <= *box && image.height() <= *box) return image;
        return image.scaled(fitInto(image.size(), *box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (box && (image.width() > *box || image.height() > *box))
        image = image.scaled(fitInto(image.size(), *box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The first picture of the open file, as decodeRaster gives it.
std::expected<QImage, FileProblem> decode(int fd, std::optional<int> box, Deadline deadline) {
    DeadlineFile device(fd, deadline);
    if (!device.ok()) return std::unexpected(FileProblem::unreadable);
    // The content decides, not the name: a JPEG named .png still takes the
    // JPEG limits, and compressed SVG under any name takes the SVG limits.
    const QByteArray format = QImageReader::imageFormat(&device);
    if (format.isEmpty()) return std::unexpected(device.timedOut() ? FileProblem::timedOut : FileProblem::undecodable);
    if (isSvg(format)) return svgImage(fd, box, deadline);
    std::expected<QImage, FileProblem> image = decodeRaster(device, format, box);
    if (!image && device.timedOut()) return std::unexpected(FileProblem::timedOut);
    return image;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<FileHandle, FileProblem> openRegular(const std::filesystem::path& file) {
    // Checked before opening too: opening some devices has effects of its own.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(FileProblem::unreadable);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileProblem::notRegular);
    FileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (handle.get() < 0) return std::unexpected(FileProblem::unreadable);
    // The name may have been given to something else in between.
    if (::fstat(handle.get(), &st) != 0) return std::unexpected(FileProblem::unreadable);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileProblem::notRegular);
    const int flags = ::fcntl(handle.get(), F_GETFL);
    if (flags >= 0) ::fcntl(handle.get(), F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

void setDecodeLimits() { QImageReader::setAllocationLimit(int(decodeAllocationLimit >> 20)); }

std::expected<QImage, FileProblem> readImage(const std::filesystem::path& file, Deadline deadline) {
    std::expected<FileHandle, FileProblem> handle = openRegular(file);
    if (!handle) return std::unexpected(handle.error());
    return decode(handle->get(), std::nullopt, deadline);
}

std::expected<QImage, FileProblem> readScaledImage(int fd, int box, Deadline deadline) {
    return decode(fd, std::max(1, box), deadline);
}

std::expected<QImage, FileProblem> readImage(const QByteArray& bytes, std::optional<int> box) {
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly)) return std::unexpected(FileProblem::unreadable);
    const QByteArray format = QImageReader::imageFormat(&device);
    if (format.isEmpty() || isSvg(format)) return std::unexpected(FileProblem::undecodable);
    return decodeRaster(device, format, box ? std::optional<int>(std::max(1, *box)) : std::nullopt);
}

std::expected<QByteArray, FileProblem> readSvgDocument(int fd, Deadline deadline) {
    std::expected<QByteArray, FileProblem> bytes = readAll(fd, maxSvgBytes, deadline);
    if (!bytes || !gzipped(*bytes)) return bytes;
    std::expected<QByteArray, FileProblem> document = gunzip(*bytes, maxSvgBytes, deadline);
    // Qt's SVG reader would inflate a second layer itself, without a limit.
    if (document && gzipped(*document)) return std::unexpected(FileProblem::undecodable);
    return document;
}

}  // namespace pelmar::Capture
