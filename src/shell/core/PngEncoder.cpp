#include "shell/core/PngEncoder.h"

#include "platform/core/UsableCpus.h"
#include "platform/core/LargePages.h"
#include "shell/core/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace pelmar {

namespace {

constexpr std::size_t kMaxIdat = 1 << 20;
constexpr int kMinRowsPerBand = 32;
// Share of zero bytes after filtering from which a band counts as flat. Bands
// of real screens have 85 % and more, grainy photos well under 80 %.
constexpr double kFlatShare = 0.8;

struct Source {
    QImage image;
    int channels = 3;     // written per pixel: 3 (RGB) or 4 (RGBA)
    bool fromXrgb = false;  // rows are 32-bit 0xAARRGGBB words to narrow to RGB
};

bool anyTranslucent(const QImage& argb) {
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255) return true;
    }
    return false;
}

Source prepare(const QImage& image) {
    if (image.hasAlphaChannel()) {
        // Straight (not premultiplied) alpha is what PNG stores.
        QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        if (anyTranslucent(argb)) return {argb.convertToFormat(QImage::Format_RGBA8888), 4, false};
        return {std::move(argb), 3, true};
    }
    switch (image.format()) {
    case QImage::Format_RGB32:
        return {image, 3, true};
    case QImage::Format_RGB888:
        return {image, 3, false};
    default:
        return {image.convertToFormat(QImage::Format_RGB888), 3, false};
    }
}

// Writes one row of the source's bytes as the PNG stores them.
void rawRow(const Source& source, int y, std::uint8_t* out) {
    const int width = source.image.width();
    if (!source.fromXrgb) {
        std::memcpy(out, source.image.constScanLine(y), static_cast<std::size_t>(width) * source.channels);
        return;
    }
    const auto* row = reinterpret_cast<const QRgb*>(source.image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
        out[0] = static_cast<std::uint8_t>(qRed(row[x]));
        out[1] = static_cast<std::uint8_t>(qGreen(row[x]));
        out[2] = static_cast<std::uint8_t>(qBlue(row[x]));
        out += 3;
    }
}

// The absolute value of a filtered byte read as signed, the usual cheap
// estimate of what it costs once deflated.
inline unsigned cost(std::uint8_t v) {
    const int d = static_cast<std::int8_t>(v);
    return static_cast<unsigned>(d < 0 ? -d : d);
}

inline std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int near = pb <= pc ? b : c;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : near);
}

// Filters a row with Sub, Up and Paeth and keeps the one with the smallest sum
// of absolute values. `out` gets the filter byte and the filtered row; `prior`
// is null for the first row. The loops past the first pixel have no branches,
// so the compiler runs them on vector registers.
void filterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t length, int bpp,
               std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
    scratch.resize(length * 2);
    std::uint8_t* sub = scratch.data();
    std::uint8_t* best = out + 1;
    const std::size_t edge = std::min(length, static_cast<std::size_t>(bpp));
    unsigned subCost = 0;
    for (std::size_t i = 0; i < edge; ++i) subCost += cost(sub[i] = row[i]);
    for (std::size_t i = edge; i < length; ++i) {
        sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        subCost += cost(sub[i]);
    }
    if (!prior) {
        out[0] = 1;
        std::memcpy(best, sub, length);
        return;
    }
    std::uint8_t* up = best;  // written in place; kept when it wins
    unsigned upCost = 0;
    for (std::size_t i = 0; i < length; ++i) {
        up[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        upCost += cost(up[i]);
    }
    std::uint8_t* pae = scratch.data() + length;
    unsigned paethCost = 0;
    // Left of the first pixel a and c are 0, so Paeth predicts from above.
    for (std::size_t i = 0; i < edge; ++i) paethCost += cost(pae[i] = up[i]);
    for (std::size_t i = edge; i < length; ++i) {
        pae[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
        paethCost += cost(pae[i]);
    }
    if (upCost <= subCost && upCost <= paethCost) {
        out[0] = 2;
    } else if (subCost <= paethCost) {
        out[0] = 1;
        std::memcpy(best, sub, length);
    } else {
        out[0] = 4;
        std::memcpy(best, pae, length);
    }
}

struct Band {
    int first = 0, last = 0;  // rows [first, last)
    bool final = false;
    int level = 0;  // used, once deflated
    std::optional<DeflatedPiece> deflated;
    uLong adler = 1;
    uLong length = 0;  // filtered bytes
    bool ok = false;
};

// Deflates the band's filtered rows as raw deflate data. Every band but the
// last ends on a byte boundary with no final block, so the pieces join into
// one stream.
void encodeBand(const Source& source, int level, Band& band) {
    try {
        const std::size_t stride = static_cast<std::size_t>(source.image.width()) * source.channels;
        const std::size_t rows = static_cast<std::size_t>(band.last - band.first);
        const std::size_t size = rows * (stride + 1);
        const LargePages::Buffer filtered = LargePages::allocate(size);
        if (!filtered) return;
        std::vector<std::uint8_t> current(stride), previous(stride), scratch;
        if (band.first > 0) rawRow(source, band.first - 1, previous.data());
        for (int y = band.first; y < band.last; ++y) {
            rawRow(source, y, current.data());
            filterRow(current.data(), y > 0 ? previous.data() : nullptr, stride, source.channels,
                      filtered.get() + static_cast<std::size_t>(y - band.first) * (stride + 1), scratch);
            std::swap(current, previous);
        }
        band.length = static_cast<uLong>(size);
        band.adler = libdeflate_adler32(1, filtered.get(), size);  // vectorised, unlike zlib's
        band.level = level;
        if (level == kPngLevelByContent) {
            const auto zeros = static_cast<double>(std::count(filtered.get(), filtered.get() + size, std::uint8_t(0)));
            band.level = zeros >= kFlatShare * static_cast<double>(size) ? kPngLevelFlat : kPngLevelBusy;
        }

        band.deflated = deflatePiece(filtered.get(), size, band.level, band.final);
        band.ok = band.deflated.has_value();
    } catch (const std::bad_alloc&) {
        band.ok = false;
    }
}

void putU32(QByteArray& out, std::uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

void putChunk(QByteArray& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    putU32(out, static_cast<std::uint32_t>(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (size) out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto* typed = reinterpret_cast<const Bytef*>(out.constData() + start);
    putU32(out, static_cast<std::uint32_t>(libdeflate_crc32(0, typed, size + 4)));
}

void putU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = std::uint8_t(v >> 24), out[1] = std::uint8_t(v >> 16), out[2] = std::uint8_t(v >> 8), out[3] = std::uint8_t(v);
}

// The two-byte zlib header; its level hint follows the highest level used.
std::array<std::uint8_t, 2> zlibHeader(int level) {
    const std::uint8_t cmf = 0x78;  // deflate, 32K window
    const int hint = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;  // same meaning for libdeflate's levels
    std::uint8_t flg = static_cast<std::uint8_t>(hint << 6);
    flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return {cmf, flg};
}

}  // namespace

std::optional<QByteArray> encodePng(const QImage& image, int level) {
    if (image.isNull()) return std::nullopt;
    if (level != kPngLevelByContent) level = std::clamp(level, 0, kPngLevelStrongest);
    try {
        const Source source = prepare(image);
        if (source.image.isNull()) return std::nullopt;
        const int height = source.image.height();

        const int count = std::clamp(height / kMinRowsPerBand, 1, usableCpus());
        std::vector<Band> bands(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            bands[i].first = static_cast<int>(static_cast<qint64>(height) * i / count);
            bands[i].last = static_cast<int>(static_cast<qint64>(height) * (i + 1) / count);
        }
        bands.back().final = true;

        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < bands.size(); ++i) {
            try {
                workers.emplace_back(encodeBand, std::cref(source), level, std::ref(bands[i]));
            } catch (const std::system_error&) {
                encodeBand(source, level, bands[i]);  // no thread to spare: do it here
            }
        }
        encodeBand(source, level, bands[0]);
        for (auto& worker : workers) worker.join();

        std::size_t total = 6;  // the zlib header and trailer
        int highest = 0;
        for (const Band& band : bands) {
            if (!band.ok) return std::nullopt;
            total += band.deflated->size();
            highest = std::max(highest, band.level);
        }
        uLong adler = 1;
        for (const Band& band : bands) adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
        std::uint8_t trailer[4];
        putU32(trailer, static_cast<std::uint32_t>(adler));
        const auto header = zlibHeader(highest);

        QByteArray png;
        png.reserve(static_cast<qsizetype>(total + total / kMaxIdat * 12 + 128));
        png.append("\x89PNG\r\n\x1a\n", 8);
        std::uint8_t ihdr[13];
        putU32(ihdr, static_cast<std::uint32_t>(source.image.width()));
        putU32(ihdr + 4, static_cast<std::uint32_t>(height));
        ihdr[8] = 8;                                // bit depth
        ihdr[9] = source.channels == 4 ? 6 : 2;     // RGBA or RGB
        ihdr[10] = ihdr[11] = ihdr[12] = 0;         // deflate, adaptive filters, no interlace
        putChunk(png, "IHDR", ihdr, sizeof ihdr);
        if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
            std::uint8_t phys[9];
            putU32(phys, static_cast<std::uint32_t>(image.dotsPerMeterX()));
            putU32(phys + 4, static_cast<std::uint32_t>(image.dotsPerMeterY()));
            phys[8] = 1;  // per metre
            putChunk(png, "pHYs", phys, sizeof phys);
        }
        // The zlib stream goes straight from the bands into IDAT chunks of
        // at most kMaxIdat bytes, never joined in a buffer of its own.
        std::vector<std::pair<const std::uint8_t*, std::size_t>> pieces;
        pieces.emplace_back(header.data(), header.size());
        for (const Band& band : bands) pieces.emplace_back(band.deflated->data(), band.deflated->size());
        pieces.emplace_back(trailer, sizeof trailer);
        std::size_t piece = 0, offset = 0;
        for (std::size_t at = 0; at < total; at += kMaxIdat) {
            const std::size_t size = std::min(kMaxIdat, total - at);
            putU32(png, static_cast<std::uint32_t>(size));
            const qsizetype start = png.size();
            png.append("IDAT", 4);
            for (std::size_t left = size; left > 0;) {
                const auto& [data, length] = pieces[piece];
                const std::size_t take = std::min(left, length - offset);
                png.append(reinterpret_cast<const char*>(data + offset), static_cast<qsizetype>(take));
                left -= take;
                offset += take;
                if (offset == length) ++piece, offset = 0;
            }
            const auto* typed = reinterpret_cast<const Bytef*>(png.constData() + start);
            putU32(png, static_cast<std::uint32_t>(libdeflate_crc32(0, typed, size + 4)));
        }
        putChunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace pelmar
