#include "compress/core/PNGQuantizer.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace pelmar::PNGQuantizer {

namespace {

// A PNG chunk's length field, and our whole raw image, stay within 2^31 − 1.
constexpr std::int64_t kChunkLimit = 0x7fffffff;

struct Entry {
    std::int64_t key;
    std::int64_t count;
    std::array<std::int64_t, 4> c;  // average red, green, blue, alpha
};

struct Span {
    std::int64_t axis = 0;
    std::int64_t size = 0;
};

struct Box {
    std::int64_t start;
    std::int64_t end;
    Span span;  // kept with the box: only the two halves of a split change
};

// The channel with the largest range over the box and that range; ties go to
// the earlier of red, green, blue, alpha.
Span range(const std::vector<Entry>& entries, std::int64_t start, std::int64_t end, int channels) {
    Span best;
    for (int ch = 0; ch < channels; ++ch) {
        std::int64_t lo = 255, hi = 0;
        for (std::int64_t i = start; i < end; ++i) {
            lo = std::min(lo, entries[i].c[ch]);
            hi = std::max(hi, entries[i].c[ch]);
        }
        if (hi - lo > best.size) best = {ch, hi - lo};
    }
    return best;
}

void appendBigEndian(QByteArray& data, std::uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    data.append(bytes, 4);
}

void appendChunk(QByteArray& data, const char (&type)[5], const QByteArray& payload) {
    appendBigEndian(data, static_cast<std::uint32_t>(payload.size()));
    const qsizetype at = data.size();
    data.append(type, 4);
    data.append(payload);
    const auto* typed = reinterpret_cast<const Bytef*>(data.constData() + at);
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, typed, static_cast<z_size_t>(4 + payload.size()));
    appendBigEndian(data, static_cast<std::uint32_t>(crc));
}

// One band of a raw DEFLATE stream, primed with the 32 KB before it so that
// matches reach back across the seam. Every band but the last ends on a byte
// boundary without the final bit, so the bands join into one stream.
std::optional<std::vector<std::uint8_t>> deflateBand(const std::uint8_t* data, std::size_t start, std::size_t end,
                                                     bool last) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    const std::size_t window = std::min<std::size_t>(start, 32768);
    if (window > 0 && deflateSetDictionary(&zs, data + start - window, static_cast<uInt>(window)) != Z_OK) {
        deflateEnd(&zs);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(end - start)) + 64);
    zs.next_in = const_cast<Bytef*>(data + start);
    zs.avail_in = static_cast<uInt>(end - start);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    int status = Z_OK;
    for (;;) {
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        status = deflate(&zs, flush);
        if (status == Z_STREAM_ERROR) break;
        if (last ? status == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0)) break;
        out.resize(out.size() * 2);
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (status == Z_STREAM_ERROR || out.empty()) return std::nullopt;
    return out;
}

// A zlib stream (RFC 1950): the header 0x78 0x9C, raw DEFLATE at the
// strongest level, then the Adler-32 of the uncompressed bytes. Large images
// are deflated in bands on several threads; level 9 is slow on screen
// content, and the seams cost a few bytes.
std::optional<QByteArray> zlibStream(const std::vector<std::uint8_t>& raw) {
    constexpr std::size_t kMinBand = 256 * 1024;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::clamp<std::size_t>(raw.size() / kMinBand, 1, std::min<std::size_t>(cores, 8));
    std::vector<std::optional<std::vector<std::uint8_t>>> bands(count);
    const auto run = [&](std::size_t i) {
        bands[i] = deflateBand(raw.data(), raw.size() * i / count, raw.size() * (i + 1) / count, i + 1 == count);
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < count; ++i) {
            try {
                workers.emplace_back(run, i);
            } catch (const std::system_error&) {
                run(i);  // no thread to spare: do it here
            }
        }
        run(0);
    }
    QByteArray out("\x78\x9c", 2);
    for (const auto& band : bands) {
        if (!band) return std::nullopt;
        out.append(reinterpret_cast<const char*>(band->data()), static_cast<qsizetype>(band->size()));
    }
    appendBigEndian(out, static_cast<std::uint32_t>(adler32_z(adler32_z(0L, Z_NULL, 0), raw.data(), raw.size())));
    return out;
}

}  // namespace

Histogram::Histogram(bool alphaMode)
    : alphaMode_(alphaMode), counts_(alphaMode ? (1u << 18) : (1u << 15), 0), sums_(4 * counts_.size(), 0) {}

void Histogram::add(const std::uint8_t* p) {
    const std::uint32_t key = bucketKey(p[0], p[1], p[2], p[3], alphaMode_);
    ++counts_[key];
    std::uint64_t* s = &sums_[4 * std::size_t(key)];
    s[0] += p[0];
    s[1] += p[1];
    s[2] += p[2];
    s[3] += p[3];
}

namespace {

// The non-empty buckets with their average colours, by key.
std::vector<Entry> entriesOf(const std::vector<std::uint32_t>& counts, const std::vector<std::uint64_t>& sums) {
    std::vector<Entry> entries;
    for (std::size_t key = 0; key < counts.size(); ++key) {
        const std::int64_t n = counts[key];
        if (n == 0) continue;
        const std::uint64_t* s = &sums[4 * key];
        entries.push_back({std::int64_t(key), n,
                           {std::int64_t(s[0] / n), std::int64_t(s[1] / n), std::int64_t(s[2] / n), std::int64_t(s[3] / n)}});
    }
    return entries;
}

// Each bucket maps to the palette colour nearest its average; the lowest
// index wins ties.
void mapEntries(const std::vector<Entry>& entries, const std::vector<std::array<std::int64_t, 4>>& palette,
                bool alphaMode, std::size_t buckets, Palette& result) {
    result.table.assign(buckets, 0);
    result.error = 0;
    for (const Entry& entry : entries) {
        std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
        std::size_t best = 0;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const std::int64_t dr = entry.c[0] - palette[i][0], dg = entry.c[1] - palette[i][1],
                               db = entry.c[2] - palette[i][2], da = alphaMode ? 2 * (entry.c[3] - palette[i][3]) : 0;
            const std::int64_t distance = dr * dr + dg * dg + db * db + da * da;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        result.table[std::size_t(entry.key)] = static_cast<std::uint8_t>(best);
        result.error += bestDistance * entry.count;
    }
    result.colours.clear();
    for (const auto& c : palette)
        result.colours.push_back({std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), std::uint8_t(c[3])});
}

}  // namespace

Palette Palette::nearest(const Histogram& histogram, std::vector<std::array<std::uint8_t, 4>> colours) {
    std::vector<std::array<std::int64_t, 4>> palette;
    for (const auto& c : colours) palette.push_back({c[0], c[1], c[2], histogram.alphaMode_ ? c[3] : 255});
    const std::vector<Entry> entries = entriesOf(histogram.counts_, histogram.sums_);
    Palette result;
    result.reducedColours = std::int64_t(entries.size());
    mapEntries(entries, palette, histogram.alphaMode_, histogram.counts_.size(), result);
    return result;
}

Palette Palette::cut(const Histogram& histogram, int colours, std::int64_t upTo) {
    const bool alphaMode = histogram.alphaMode_;
    const int channels = alphaMode ? 4 : 3;
    std::vector<Entry> entries = entriesOf(histogram.counts_, histogram.sums_);
    Palette result;
    result.reducedColours = static_cast<std::int64_t>(entries.size());
    if (result.reducedColours > upTo || entries.empty()) return result;

    // Median cut up to the target number of boxes.
    const std::size_t target = static_cast<std::size_t>(std::clamp(colours, 2, 256));
    const auto count = static_cast<std::int64_t>(entries.size());
    std::vector<Box> boxes{{0, count, range(entries, 0, count, channels)}};
    while (boxes.size() < target) {
        std::size_t chosen = boxes.size();
        std::int64_t largest = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const Box& box = boxes[i];
            if (box.end - box.start >= 2 && box.span.size > largest) {
                largest = box.span.size;
                chosen = i;
            }
        }
        if (chosen == boxes.size()) break;
        const Box box = boxes[chosen];
        const auto axis = box.span.axis;
        std::stable_sort(entries.begin() + box.start, entries.begin() + box.end,
                         [axis](const Entry& a, const Entry& b) { return a.c[axis] < b.c[axis]; });
        std::int64_t total = 0;
        for (std::int64_t i = box.start; i < box.end; ++i) total += entries[i].count;
        std::int64_t mid = box.end - 1, running = 0;
        for (std::int64_t i = box.start; i < box.end; ++i) {
            running += entries[i].count;
            if (2 * running >= total) {
                mid = std::min(i + 1, box.end - 1);
                break;
            }
        }
        boxes[chosen] = {box.start, mid, range(entries, box.start, mid, channels)};
        boxes.push_back({mid, box.end, range(entries, mid, box.end, channels)});
    }

    // One palette entry per box: the count-weighted mean of its averages.
    std::vector<std::array<std::int64_t, 4>> palette;
    palette.reserve(boxes.size());
    for (const Box& box : boxes) {
        std::array<std::int64_t, 4> sum{};
        std::int64_t weight = 0;
        for (std::int64_t i = box.start; i < box.end; ++i) {
            weight += entries[i].count;
            for (int ch = 0; ch < 4; ++ch) sum[ch] += entries[i].count * entries[i].c[ch];
        }
        weight = std::max<std::int64_t>(weight, 1);
        palette.push_back({sum[0] / weight, sum[1] / weight, sum[2] / weight, alphaMode ? sum[3] / weight : 255});
    }

    mapEntries(entries, palette, alphaMode, histogram.counts_.size(), result);
    return result;
}

std::optional<Result> encode(const QImage& source, int colours, std::int64_t pngUpTo) {
    const std::int64_t w = source.width(), h = source.height();
    if (source.isNull() || w <= 0 || h <= 0) return std::nullopt;
    if (h * (1 + w) > kChunkLimit) return std::nullopt;

    // 1. Premultiplied RGBA bytes, rows top first.
    QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.detach();
    if (image.isNull() || !image.bits()) return std::nullopt;

    // 2. Un-premultiply with integer division; any alpha below 255 means alpha mode.
    bool alphaMode = false;
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* p = image.scanLine(static_cast<int>(y));
        for (std::int64_t x = 0; x < w; ++x, p += 4) {
            const std::uint32_t a = p[3];
            if (a == 255) continue;
            alphaMode = true;
            if (a == 0) continue;
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, p[ch] * 255u / a));
        }
    }

    // 3–7. Histogram, median cut and the mapping of each bucket.
    Palette palette;
    {
        Histogram histogram(alphaMode);
        for (std::int64_t y = 0; y < h; ++y) {
            const std::uint8_t* p = image.constScanLine(static_cast<int>(y));
            for (std::int64_t x = 0; x < w; ++x, p += 4) histogram.add(p);
        }
        palette = Palette::cut(histogram, colours, pngUpTo);
    }
    Result result;
    result.colours = palette.reducedColours;
    if (palette.colours.empty()) return result;
    const std::vector<std::uint8_t>& table = palette.table;

    // 8. Rows of a filter byte 0 and one index per pixel.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(h * (1 + w)));
    std::uint8_t* out = raw.data();
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* p = image.constScanLine(static_cast<int>(y));
        *out++ = 0;
        for (std::int64_t x = 0; x < w; ++x, p += 4) *out++ = table[bucketKey(p[0], p[1], p[2], p[3], alphaMode)];
    }
    image = QImage();

    // 9. Compress.
    const std::optional<QByteArray> stream = zlibStream(raw);
    if (!stream || stream->size() > kChunkLimit) return std::nullopt;

    // 10. The file.
    QByteArray& png = result.png;
    png.reserve(8 + 25 + 12 + 4 * qsizetype(palette.colours.size()) + 12 + stream->size() + 12);
    png.append("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, static_cast<std::uint32_t>(w));
    appendBigEndian(header, static_cast<std::uint32_t>(h));
    header.append("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, filter 0, no interlace
    appendChunk(png, "IHDR", header);
    QByteArray plte, trns;
    for (const auto& colour : palette.colours) {
        for (int ch = 0; ch < 3; ++ch) plte.append(char(colour[ch]));
        trns.append(char(colour[3]));
    }
    appendChunk(png, "PLTE", plte);
    if (alphaMode) appendChunk(png, "tRNS", trns);
    appendChunk(png, "IDAT", *stream);
    appendChunk(png, "IEND", QByteArray());
    return result;
}

}  // namespace pelmar::PNGQuantizer
