#include "compress/core/ImageCompression.h"

#include "compress/core/CompressionFailure.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/GifFrames.h"
#include "compress/core/HeifImage.h"
#include "compress/core/MediaKind.h"
#include "compress/core/PNGQuantizer.h"
#include "compress/core/PdfCompression.h"
#include "compress/core/Scratch.h"
#include "shell/core/ImageFiles.h"
#include "shell/core/PngEncoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <array>
#include <cmath>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

// Opaque images with more reduced colours than this are photographs.
constexpr std::int64_t kFewColours = 6000;

// 8 bits per channel in sRGB, with no colour space left to write: our PNG
// writer writes no profile, and sRGB is what viewers assume without one.
QImage normalised(QImage image) {
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() != format && image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(format);
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) image.convertToColorSpace(QColorSpace::SRgb);
    image.setColorSpace(QColorSpace());
    return image;
}

// Only JPEG and HEIC sources never become indexed PNGs when opaque.
bool prefersPNG(const fs::path& file) {
    const std::string ext = lowerExtension(file);
    if (ext == "heic" || ext == "heif" || ext == "hif") return false;
    const QMimeType type = mimeTypeOfExtension(ext);
    if (!type.isValid() || type.isDefault()) return true;
    for (const char* photo : {"image/jpeg", "image/heic", "image/heif", "image/heic-sequence", "image/heif-sequence"})
        if (type.inherits(QString::fromLatin1(photo))) return false;
    return true;
}

std::optional<QByteArray> encodeWithQt(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);  // JPEG: Huffman tables made for the image
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<QImage> scaledImage(const fs::path& file, CompressionLevel level) {
    const std::expected<FileHandle, FileProblem> handle = openRegular(file);
    if (!handle) return std::nullopt;
    // The level's limit on the longer side; none at light.
    const int limit = parameters(level).imageMaxSide;
    std::array<char, 64> head{};
    const ssize_t n = ::pread(handle->get(), head.data(), head.size(), 0);
    if (n > 0 && Heif::isHeif(QByteArrayView(head.data(), n))) {
        std::optional<QImage> image = Heif::decode(file, maxDecodePixels);
        if (!image) return std::nullopt;
        if (limit > 0 && std::max(image->width(), image->height()) > limit)
            *image = image->scaled(fitInto(image->size(), limit), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return normalised(std::move(*image));
    }
    // Qt's readers, with their pixel limits checked from the header and
    // JPEG scaled while it decodes; the orientation is applied.
    std::expected<QImage, FileProblem> image = limit > 0 ? readScaledImage(handle->get(), limit, noDeadline)
                                                         : readImage(file);
    if (!image) return std::nullopt;
    return normalised(std::move(*image));
}

std::optional<QImage> scaledImage(const QByteArray& data, CompressionLevel level) {
    const int limit = parameters(level).imageMaxSide;
    std::expected<QImage, FileProblem> image = readImage(data, limit > 0 ? std::optional<int>(limit) : std::nullopt);
    if (!image) return std::nullopt;
    return normalised(std::move(*image));
}

bool hasTransparency(const QImage& image) {
    if (!image.hasAlphaChannel()) return false;
    const QImage argb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) return true;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255) return true;
    }
    return false;
}

std::optional<int> bandingFloor(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::light: return 2;
    case CompressionLevel::balanced: return 4;
    case CompressionLevel::strong: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Each block of `factor` pixels whose channels differ by more than `floor`
// between the two pictures, with its average in `a` (straight alpha).
struct BlockError {
    int worst = 0;
    std::vector<std::pair<int, std::array<std::uint8_t, 4>>> failing;  // error and average
    std::vector<int> blocks{};                                         // where they lie, row by row
    int columns = 0, rows = 0;
};

BlockError blockErrors(const QImage& a, const QImage& b, int factor, int floor) {
    BlockError result;
    if (a.size() != b.size() || a.isNull() || factor < 1) {
        result.worst = 255;
        return result;
    }
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = x.width(), h = x.height(), columns = (w + factor - 1) / factor;
    result.columns = columns;
    result.rows = (h + factor - 1) / factor;
    // One band of blocks at a time: each block's channel sums, of both.
    std::vector<std::array<std::int64_t, 8>> sums(static_cast<std::size_t>(columns));
    for (int top = 0; top < h; top += factor) {
        std::fill(sums.begin(), sums.end(), std::array<std::int64_t, 8>{});
        const int bottom = std::min(h, top + factor);
        for (int row = top; row < bottom; ++row) {
            const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
            const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
            for (int col = 0; col < w; ++col) {
                std::array<std::int64_t, 8>& s = sums[std::size_t(col / factor)];
                s[0] += qRed(p[col]), s[1] += qGreen(p[col]), s[2] += qBlue(p[col]), s[3] += qAlpha(p[col]);
                s[4] += qRed(q[col]), s[5] += qGreen(q[col]), s[6] += qBlue(q[col]), s[7] += qAlpha(q[col]);
            }
        }
        for (int block = 0; block < columns; ++block) {
            const std::int64_t n = std::int64_t(bottom - top) * (std::min(w, (block + 1) * factor) - block * factor);
            const std::array<std::int64_t, 8>& s = sums[std::size_t(block)];
            int error = 0;
            for (int ch = 0; ch < 4; ++ch) {
                // Averages compared to the nearest level.
                const std::int64_t d = std::abs(s[ch] - s[ch + 4]);
                error = std::max(error, int((2 * d + n) / (2 * n)));
            }
            result.worst = std::max(result.worst, error);
            if (error > floor) {
                const std::int64_t alpha = (s[3] + n / 2) / n;
                const auto straight = [&](int ch) {
                    return std::uint8_t(alpha == 0 ? 0 : std::min<std::int64_t>(255, (s[ch] + n / 2) / n * 255 / alpha));
                };
                result.failing.push_back({error, {straight(0), straight(1), straight(2), std::uint8_t(alpha)}});
                result.blocks.push_back(top / factor * columns + block);
            }
        }
    }
    return result;
}

}  // namespace

int downscaledError(const QImage& a, const QImage& b, int factor) { return blockErrors(a, b, factor, 255).worst; }

namespace {

// A palette picture is kept only when it looks like its source: within the
// level's floor once both are averaged over 8-pixel blocks, which removes
// dither noise but not bands. The blocks beyond it, when it is not.
std::optional<BlockError> beyondFloor(const QImage& source, const QByteArray& png, int floor) {
    QImage shown;
    if (!shown.loadFromData(png, "PNG")) return BlockError{255, {}};
    BlockError errors = blockErrors(source, shown, 8, floor);
    if (errors.worst <= floor) return std::nullopt;
    return errors;
}

// Colours a dithered palette lacked: the averages of the blocks it missed
// worst, no two of them within a few levels of each other.
std::vector<std::array<std::uint8_t, 4>> missed(std::vector<std::pair<int, std::array<std::uint8_t, 4>>> failing) {
    constexpr std::size_t kMost = 32;
    std::stable_sort(failing.begin(), failing.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::array<std::uint8_t, 4>> picked;
    for (const auto& [error, colour] : failing) {
        if (picked.size() == kMost) break;
        const bool near = std::any_of(picked.begin(), picked.end(), [&colour](const auto& other) {
            constexpr int kApart = 6;
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(colour[ch] - other[ch]) > kApart) return false;
            return true;
        });
        if (!near) picked.push_back(colour);
    }
    return picked;
}

// Blocks of the checking grid, each with its eight neighbours, marked in
// `mask`; how many are marked afterwards.
std::size_t markAround(PNGQuantizer::DitherMask& mask, const BlockError& errors) {
    for (const int block : errors.blocks) {
        const int row = block / errors.columns, column = block % errors.columns;
        for (int r = std::max(0, row - 1); r <= std::min(errors.rows - 1, row + 1); ++r)
            for (int c = std::max(0, column - 1); c <= std::min(errors.columns - 1, column + 1); ++c)
                mask.on[std::size_t(r) * std::size_t(errors.columns) + std::size_t(c)] = 1;
    }
    return std::size_t(std::count(mask.on.begin(), mask.on.end(), std::uint8_t(1)));
}

// The smallest PNG that looks like the source at the level: its own colours
// when it has few; else the median-cut palette when it passes the level's
// floor (at strong always); else the smaller of a dithered palette (when it
// passes) and a lossless re-encode. Dither noise costs bytes, so it first
// runs only around the blocks the median cut missed (the mask grows by what
// each try still misses), then over the whole picture, where after each
// miss the colours of the blocks missed join the palette.
std::optional<QByteArray> pngFor(const QImage& image, CompressionLevel level, const PNGQuantizer::Result& indexed) {
    const LevelParameters& p = parameters(level);
    const std::optional<int> floor = bandingFloor(level);
    if (!floor) return indexed.png;
    const std::optional<BlockError> plain = beyondFloor(image, indexed.png, *floor);
    if (!plain) return indexed.png;
    std::optional<QByteArray> best = encodePng(image, kPngLevelStrongest);
    if (plain->columns > 0) {
        PNGQuantizer::DitherMask mask{8, plain->columns,
                                      std::vector<std::uint8_t>(std::size_t(plain->columns) * std::size_t(plain->rows))};
        std::size_t marked = markAround(mask, *plain);
        std::vector<std::array<std::uint8_t, 4>> required;
        // Past half the picture the whole-picture dither is as good.
        for (int attempt = 0; attempt < 3 && 2 * marked <= mask.on.size(); ++attempt) {
            std::optional<PNGQuantizer::Result> dithered =
                PNGQuantizer::encodeDithered(image, p.paletteSize, required, &mask);
            if (!dithered || (best && dithered->png.size() >= best->size())) break;
            const std::optional<BlockError> beyond = beyondFloor(image, dithered->png, *floor);
            if (!beyond) return std::move(dithered->png);
            if (beyond->columns != plain->columns) break;
            // The palette stays while the mask grows, so that what passed
            // keeps passing; the missed colours join it once the mask stops.
            const std::size_t before = marked;
            marked = markAround(mask, *beyond);
            if (marked == before)
                for (const auto& colour : missed(beyond->failing))
                    if (std::find(required.begin(), required.end(), colour) == required.end())
                        required.push_back(colour);
        }
    }
    std::vector<std::array<std::uint8_t, 4>> required;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::optional<PNGQuantizer::Result> dithered = PNGQuantizer::encodeDithered(image, p.paletteSize, required);
        // One no smaller than the lossless file could never be the answer.
        if (!dithered || (best && dithered->png.size() >= best->size())) break;
        const std::optional<BlockError> beyond = beyondFloor(image, dithered->png, *floor);
        if (!beyond) return std::move(dithered->png);
        for (const auto& colour : missed(beyond->failing))
            if (std::find(required.begin(), required.end(), colour) == required.end()) required.push_back(colour);
    }
    return best;
}

// A picture of few colours at light and balanced; at strong of no more
// than its palette size.
int exactColours(CompressionLevel level) {
    return level == CompressionLevel::strong ? parameters(level).paletteSize : 256;
}

}  // namespace

std::optional<QByteArray> palettePng(const QImage& image, CompressionLevel level) {
    if (std::optional<QByteArray> exact = PNGQuantizer::encodeExact(image, exactColours(level))) return exact;
    const std::optional<PNGQuantizer::Result> indexed = PNGQuantizer::encode(image, parameters(level).paletteSize);
    if (!indexed) return std::nullopt;
    return pngFor(image, level, *indexed);
}

std::optional<EncodedImage> optimised(const QImage& image, CompressionLevel level, bool preferPNG) {
    const LevelParameters& p = parameters(level);
    if (hasTransparency(image)) {
        if (auto png = palettePng(image, level)) return EncodedImage{std::move(*png), "png"};
        if (auto plain = encodeWithQt(image, "png", -1)) return EncodedImage{std::move(*plain), "png"};
        return std::nullopt;
    }
    // The quantizer's palette is made only when its file can be the answer.
    if (preferPNG) {
        if (std::optional<QByteArray> exact = PNGQuantizer::encodeExact(image, exactColours(level)))
            return EncodedImage{std::move(*exact), "png"};
        auto indexed = PNGQuantizer::encode(image, p.paletteSize, kFewColours);
        if (indexed && indexed->colours <= kFewColours)
            if (auto png = pngFor(image, level, *indexed)) return EncodedImage{std::move(*png), "png"};
    }
    const QImage opaque = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (auto jpeg = encodeJpeg(opaque, p.jpegQuality)) return EncodedImage{std::move(*jpeg), "jpg"};
    return std::nullopt;
}

std::optional<QByteArray> encodeJpeg(const QImage& image, double quality) {
    return encodeWithQt(image, "jpeg", int(std::lround(quality * 100)));
}

std::optional<QImage> flattenedOnWhite(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull()) return std::nullopt;
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

std::optional<CompressionResult> compress(const fs::path& file, CompressionLevel level) {
    const std::string ext = lowerExtension(file);
    if (ext == "pdf") return compressPDF(file, level, {});
    // A still image in a GIF that breaks off is left as it is, like an animation.
    if (ext == "gif")
        if (const std::optional<GifStructure> gif = gifStructure(file); gif && !gif->complete) {
            noteFailure(damagedFailure(file));
            return std::nullopt;
        }
    const std::optional<QImage> image = scaledImage(file, level);
    if (!image) return std::nullopt;
    const std::optional<EncodedImage> encoded = optimised(*image, level, prefersPNG(file));
    if (!encoded) return std::nullopt;
    const std::int64_t before = size(file);
    const auto after = static_cast<std::int64_t>(encoded->data.size());
    if (before != 0 && after >= before) return std::nullopt;
    const std::optional<fs::path> out = scratchFile(file.stem().string() + "-compressed", encoded->ext);
    if (!out) return std::nullopt;
    if (!writeScratch(*out, encoded->data)) {
        discard(*out);
        return std::nullopt;
    }
    return CompressionResult{*out, before, after};
}

}  // namespace pelmar::Capture
