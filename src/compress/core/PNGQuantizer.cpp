#include "compress/core/PNGQuantizer.h"

#include "platform/core/UsableCpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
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
    const auto cores = static_cast<std::size_t>(usableCpus());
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

Histogram::Histogram(bool alphaMode, int bits)
    : alphaMode_(alphaMode),
      bits_(bits),
      counts_(std::size_t(1) << (3 * bits + (alphaMode ? 3 : 0)), 0),
      sums_(4 * counts_.size(), 0) {}

void Histogram::add(const std::uint8_t* p) {
    const int drop = 8 - bits_;
    const std::uint32_t colour = ((std::uint32_t(p[0]) >> drop) << (2 * bits_)) |
                                 ((std::uint32_t(p[1]) >> drop) << bits_) | (std::uint32_t(p[2]) >> drop);
    const std::uint32_t key = alphaMode_ ? (colour << 3) | (std::uint32_t(p[3]) >> 5) : colour;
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

// The index of the palette colour nearest `c` (red, green, blue, alpha;
// alpha counts twice in alpha mode) and its squared distance; the lowest
// index wins ties.
template <class Colour, class PaletteEntry>
std::pair<std::size_t, std::int64_t> nearestIn(const std::vector<PaletteEntry>& palette, const Colour& c,
                                               bool alphaMode) {
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    std::size_t best = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::int64_t dr = std::int64_t(c[0]) - palette[i][0], dg = std::int64_t(c[1]) - palette[i][1],
                           db = std::int64_t(c[2]) - palette[i][2],
                           da = alphaMode ? 2 * (std::int64_t(c[3]) - palette[i][3]) : 0;
        const std::int64_t distance = dr * dr + dg * dg + db * db + da * da;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return {best, bestDistance};
}

// Each bucket maps to the palette colour nearest its average; the lowest
// index wins ties.
void mapEntries(const std::vector<Entry>& entries, const std::vector<std::array<std::int64_t, 4>>& palette,
                bool alphaMode, std::size_t buckets, Palette& result) {
    result.table.assign(buckets, 0);
    result.error = 0;
    for (const Entry& entry : entries) {
        const auto [best, bestDistance] = nearestIn(palette, entry.c, alphaMode);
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

Palette Palette::clustered(const Histogram& histogram, int colours, int rounds,
                           const std::vector<std::array<std::uint8_t, 4>>& fixed) {
    colours = std::clamp(colours, 2, 256);
    const std::size_t kept = std::min<std::size_t>(fixed.size(), std::size_t(colours) - 2);
    // Buckets weighed by the square root of their pixels: a small gradient
    // gets colours of its own beside the large flat areas.
    Histogram damped(histogram.alphaMode_, histogram.bits_);
    for (std::size_t key = 0; key < histogram.counts_.size(); ++key) {
        const std::uint32_t n = histogram.counts_[key];
        if (n == 0) continue;
        const auto weight = std::uint32_t(std::ceil(std::sqrt(double(n))));
        damped.counts_[key] = weight;
        for (int ch = 0; ch < 4; ++ch) damped.sums_[4 * key + ch] = histogram.sums_[4 * key + ch] / n * weight;
    }
    Palette palette = cut(damped, colours - int(kept));
    if (palette.colours.empty()) return palette;
    const bool alphaMode = histogram.alphaMode_;
    const std::vector<Entry> entries = entriesOf(damped.counts_, damped.sums_);
    std::vector<std::array<std::int64_t, 4>> centres;
    for (std::size_t i = 0; i < kept; ++i) centres.push_back({fixed[i][0], fixed[i][1], fixed[i][2], fixed[i][3]});
    for (const auto& c : palette.colours) centres.push_back({c[0], c[1], c[2], c[3]});
    std::vector<std::array<std::int64_t, 5>> sums(centres.size());
    for (int round = 0; round < rounds; ++round) {
        std::fill(sums.begin(), sums.end(), std::array<std::int64_t, 5>{});
        for (const Entry& entry : entries) {
            const std::size_t nearest = nearestIn(centres, entry.c, alphaMode).first;
            for (int ch = 0; ch < 4; ++ch) sums[nearest][ch] += entry.count * entry.c[ch];
            sums[nearest][4] += entry.count;
        }
        // Fixed colours and those nearest to no bucket stay where they are.
        for (std::size_t i = kept; i < centres.size(); ++i)
            if (const std::int64_t n = sums[i][4]; n > 0)
                for (int ch = 0; ch < 4; ++ch) centres[i][ch] = (sums[i][ch] + n / 2) / n;
    }
    palette.table.clear();
    palette.colours.clear();
    for (const auto& c : centres)
        palette.colours.push_back({std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]),
                                   std::uint8_t(alphaMode ? c[3] : 255)});
    return palette;
}

namespace {

using PaletteColour = std::array<std::uint8_t, 4>;

// Straight-alpha RGBA bytes of a picture, rows top first, and whether any
// pixel is not opaque.
struct StraightPixels {
    QImage rgba;
    bool alphaMode = false;
};

// Premultiplied bytes un-premultiplied with integer division, as the
// palette is made from them.
std::optional<StraightPixels> unpremultiplied(const QImage& source) {
    StraightPixels out;
    out.rgba = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (out.rgba.isNull()) return std::nullopt;
    out.rgba.detach();
    if (out.rgba.isNull() || !out.rgba.bits()) return std::nullopt;
    const std::int64_t w = out.rgba.width(), h = out.rgba.height();
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* p = out.rgba.scanLine(static_cast<int>(y));
        for (std::int64_t x = 0; x < w; ++x, p += 4) {
            const std::uint32_t a = p[3];
            if (a == 255) continue;
            out.alphaMode = true;
            if (a == 0) continue;
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, p[ch] * 255u / a));
        }
    }
    return out;
}

bool fitsOneChunk(const QImage& source) {
    const std::int64_t w = source.width(), h = source.height();
    return !source.isNull() && w > 0 && h > 0 && h * (1 + w) <= kChunkLimit;
}

// The median-cut palette of straight pixels.
Palette paletteOf(const StraightPixels& pixels, int colours, std::int64_t upTo) {
    Histogram histogram(pixels.alphaMode);
    for (int y = 0; y < pixels.rgba.height(); ++y) {
        const std::uint8_t* p = pixels.rgba.constScanLine(y);
        for (int x = 0; x < pixels.rgba.width(); ++x, p += 4) histogram.add(p);
    }
    return Palette::cut(histogram, colours, upTo);
}

// The file: signature, header, palette, transparency in alpha mode, the
// rows (a filter byte 0 and one index per pixel each) and the end.
std::optional<QByteArray> writeIndexed(std::int64_t w, std::int64_t h, const std::vector<PaletteColour>& colours,
                                       bool alphaMode, const std::vector<std::uint8_t>& raw) {
    const std::optional<QByteArray> stream = zlibStream(raw);
    if (!stream || stream->size() > kChunkLimit) return std::nullopt;
    QByteArray png;
    png.reserve(8 + 25 + 12 + 4 * qsizetype(colours.size()) + 12 + stream->size() + 12);
    png.append("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, static_cast<std::uint32_t>(w));
    appendBigEndian(header, static_cast<std::uint32_t>(h));
    header.append("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, filter 0, no interlace
    appendChunk(png, "IHDR", header);
    QByteArray plte, trns;
    for (const PaletteColour& colour : colours) {
        for (int ch = 0; ch < 3; ++ch) plte.append(char(colour[ch]));
        trns.append(char(colour[3]));
    }
    appendChunk(png, "PLTE", plte);
    if (alphaMode) appendChunk(png, "tRNS", trns);
    appendChunk(png, "IDAT", *stream);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

// The exact colours of the picture's large flat areas (backgrounds, panels,
// text ink), most common first: a palette that holds them maps those areas
// without error, so they take no dither noise.
std::vector<PaletteColour> flatColours(const QImage& rgba) {
    constexpr std::size_t kMost = 96, kTracked = std::size_t(1) << 20;
    const std::int64_t pixels = std::int64_t(rgba.width()) * rgba.height();
    const std::int64_t enough = std::max<std::int64_t>(64, pixels / 2000);
    std::unordered_map<std::uint32_t, std::int64_t> counts;
    counts.reserve(4096);
    for (int y = 0; y < rgba.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(rgba.constScanLine(y));
        for (int x = 0; x < rgba.width();) {
            int run = 1;
            while (x + run < rgba.width() && row[x + run] == row[x]) ++run;
            if (auto it = counts.find(row[x]); it != counts.end())
                it->second += run;
            else if (counts.size() < kTracked)
                counts.emplace(row[x], run);
            x += run;
        }
    }
    std::vector<std::pair<std::int64_t, std::uint32_t>> common;
    for (const auto& [colour, count] : counts)
        if (count >= enough) common.emplace_back(count, colour);
    std::sort(common.begin(), common.end(), std::greater<>());
    if (common.size() > kMost) common.resize(kMost);
    std::vector<PaletteColour> colours;
    for (const auto& [count, colour] : common) {
        PaletteColour c;
        std::memcpy(c.data(), &colour, 4);  // the bytes as they lie: red, green, blue, alpha
        colours.push_back(c);
    }
    return colours;
}

// A Floyd–Steinberg walk in alternating directions: each pixel plus the
// error its neighbours passed on goes to the nearest palette colour, and
// what that misses goes on to the pixels not yet visited. The nearest colour
// is looked up once per cell of 4 levels a channel (8 for alpha).
class Ditherer {
public:
    Ditherer(const std::vector<PaletteColour>& palette, bool alphaMode)
        : palette_(palette), alphaMode_(alphaMode), cells_(std::size_t(1) << (alphaMode ? 21 : 18), -1) {
        for (std::size_t i = 0; i < palette.size(); ++i)
            exact_.emplace(key(palette[i][0], palette[i][1], palette[i][2], alphaMode ? palette[i][3] : 255),
                           std::uint8_t(i));
    }

    std::uint8_t nearest(int r, int g, int b, int a) {
        // A palette colour itself is always its own.
        if (const auto it = exact_.find(key(r, g, b, alphaMode_ ? a : 255)); it != exact_.end()) return it->second;
        const std::size_t cell = (std::size_t(r >> 2) << 12) | (std::size_t(g >> 2) << 6) | std::size_t(b >> 2);
        const std::size_t slot = alphaMode_ ? (cell << 3) | std::size_t(a >> 5) : cell;
        std::int16_t& known = cells_[slot];
        if (known < 0) {
            // The cell's centre stands for every value in it.
            const std::array<int, 4> centre{(r & ~3) + 2, (g & ~3) + 2, (b & ~3) + 2, alphaMode_ ? (a & ~31) + 16 : 255};
            known = static_cast<std::int16_t>(nearestIn(palette_, centre, alphaMode_).first);
        }
        return static_cast<std::uint8_t>(known);
    }

    std::vector<std::uint8_t> rows(const QImage& rgba, const DitherMask* mask) {
        const int w = rgba.width(), h = rgba.height(), channels = alphaMode_ ? 4 : 3;
        // Errors in sixteenths, for this row and the next, with a pixel of
        // room at each end.
        std::vector<int> here(std::size_t(w + 2) * 4, 0), below(std::size_t(w + 2) * 4, 0);
        std::vector<std::uint8_t> raw(std::size_t(h) * std::size_t(1 + w));
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = rgba.constScanLine(y);
            std::uint8_t* out = &raw[std::size_t(y) * std::size_t(1 + w)];
            *out++ = 0;
            const bool forward = y % 2 == 0;
            const int step = forward ? 1 : -1;
            const std::uint8_t* above = y > 0 ? rgba.constScanLine(y - 1) : nullptr;
            const std::uint8_t* next = y + 1 < h ? rgba.constScanLine(y + 1) : nullptr;
            std::uint32_t lastValue = 0;
            std::uint8_t lastIndex = 0;
            if (mask) {
                const int v[4] = {0, 0, 0, 0};
                lastIndex = exactNearest(v);
            }
            const std::uint8_t* blocks =
                mask ? mask->on.data() + std::size_t(y / mask->block) * std::size_t(mask->columns) : nullptr;
            for (int i = 0; i < w; ++i) {
                const int x = forward ? i : w - 1 - i;
                const std::uint8_t* p = row + 4 * x;
                int* e = &here[std::size_t(x + 1) * 4];
                if (blocks && !blocks[x / mask->block]) {
                    // Outside the mask: the nearest colour, no error taken or passed on.
                    std::uint32_t value;
                    std::memcpy(&value, p, 4);
                    if (value != lastValue) {
                        const int v[4] = {p[0], p[1], p[2], p[3]};
                        lastValue = value;
                        lastIndex = exactNearest(v);
                    }
                    out[x] = lastIndex;
                    continue;
                }
                // Edges (text, lines, borders) are not dithered: they take
                // their nearest colour and pass no error on. Fully
                // transparent pixels pass nothing on either.
                const bool edge = p[3] == 0 || (x > 0 && steep(p, p - 4)) || (x + 1 < w && steep(p, p + 4)) ||
                                  (above && steep(p, above + 4 * x)) || (next && steep(p, next + 4 * x));
                int v[4];
                // The error carried is bounded, so that a colour the palette
                // lacks shows as a slight shift rather than as sparkles.
                for (int ch = 0; ch < 4; ++ch)
                    v[ch] = ch < channels && !edge
                                ? std::clamp(p[ch] + std::clamp((e[ch] + 8 * (e[ch] > 0 ? 1 : -1)) / 16, -kCarried, kCarried),
                                             0, 255)
                                : p[ch];
                const std::uint8_t index = edge ? exactNearest(v) : nearest(v[0], v[1], v[2], v[3]);
                out[x] = index;
                if (edge) continue;
                for (int ch = 0; ch < channels; ++ch) {
                    const int miss = v[ch] - palette_[index][ch];
                    here[std::size_t(x + 1 + step) * 4 + ch] += miss * 7;
                    below[std::size_t(x + 1 - step) * 4 + ch] += miss * 3;
                    below[std::size_t(x + 1) * 4 + ch] += miss * 5;
                    below[std::size_t(x + 1 + step) * 4 + ch] += miss;
                }
            }
            std::swap(here, below);
            std::fill(below.begin(), below.end(), 0);
        }
        return raw;
    }

private:
    // The nearest colour of a value itself, for the pixels that carry no
    // error: edges take their mapping as it is, so it must be exact.
    std::uint8_t exactNearest(const int* v) {
        const std::uint32_t k = key(v[0], v[1], v[2], alphaMode_ ? v[3] : 255);
        if (const auto it = exact_.find(k); it != exact_.end()) return it->second;
        if (const auto it = edges_.find(k); it != edges_.end()) return it->second;
        const auto index = static_cast<std::uint8_t>(nearestIn(palette_, v, alphaMode_).first);
        edges_.emplace(k, index);
        return index;
    }

    static constexpr int kCarried = 24;
    // Neighbours this far apart in some channel meet at an edge.
    static bool steep(const std::uint8_t* a, const std::uint8_t* b) {
        constexpr int kEdge = 48;
        return std::abs(a[0] - b[0]) > kEdge || std::abs(a[1] - b[1]) > kEdge || std::abs(a[2] - b[2]) > kEdge ||
               std::abs(a[3] - b[3]) > kEdge;
    }

    static std::uint32_t key(int r, int g, int b, int a) {
        return std::uint32_t(r) << 24 | std::uint32_t(g) << 16 | std::uint32_t(b) << 8 | std::uint32_t(a);
    }

    const std::vector<PaletteColour>& palette_;
    const bool alphaMode_;
    std::vector<std::int16_t> cells_;
    std::unordered_map<std::uint32_t, std::uint8_t> exact_, edges_;
};

}  // namespace

std::optional<Result> encode(const QImage& source, int colours, std::int64_t pngUpTo) {
    if (!fitsOneChunk(source)) return std::nullopt;
    const std::int64_t w = source.width(), h = source.height();

    // 1–2. StraightPixels RGBA; any alpha below 255 means alpha mode.
    std::optional<StraightPixels> pixels = unpremultiplied(source);
    if (!pixels) return std::nullopt;

    // 3–7. Histogram, median cut and the mapping of each bucket.
    const Palette palette = paletteOf(*pixels, colours, pngUpTo);
    Result result;
    result.colours = palette.reducedColours;
    if (palette.colours.empty()) return result;
    const std::vector<std::uint8_t>& table = palette.table;

    // 8. Rows of a filter byte 0 and one index per pixel.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(h * (1 + w)));
    std::uint8_t* out = raw.data();
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* p = pixels->rgba.constScanLine(static_cast<int>(y));
        *out++ = 0;
        for (std::int64_t x = 0; x < w; ++x, p += 4)
            *out++ = table[bucketKey(p[0], p[1], p[2], p[3], pixels->alphaMode)];
    }
    const bool alphaMode = pixels->alphaMode;
    pixels.reset();

    // 9–10. Compressed, and the file.
    std::optional<QByteArray> png = writeIndexed(w, h, palette.colours, alphaMode, raw);
    if (!png) return std::nullopt;
    result.png = std::move(*png);
    return result;
}

std::optional<Result> encodeDithered(const QImage& source, int colours, const std::vector<PaletteColour>& required,
                                     const DitherMask* mask) {
    if (!fitsOneChunk(source)) return std::nullopt;
    if (mask && (mask->block < 1 || mask->columns < (source.width() + mask->block - 1) / mask->block ||
                 mask->on.size() < std::size_t(mask->columns) *
                                           std::size_t((source.height() + mask->block - 1) / mask->block)))
        return std::nullopt;
    const std::optional<StraightPixels> pixels = unpremultiplied(source);
    if (!pixels) return std::nullopt;
    // Finer buckets than the plain palette's (in opaque mode, where they fit
    // in memory), so that its colours reach out to the picture's extremes,
    // and colours moved to the middles of what they stand for.
    Histogram histogram(pixels->alphaMode, pixels->alphaMode ? 5 : 6);
    for (int y = 0; y < pixels->rgba.height(); ++y) {
        const std::uint8_t* p = pixels->rgba.constScanLine(y);
        for (int x = 0; x < pixels->rgba.width(); ++x, p += 4) histogram.add(p);
    }
    std::vector<PaletteColour> fixed = required;
    for (const PaletteColour& flat : flatColours(pixels->rgba))
        if (std::find(fixed.begin(), fixed.end(), flat) == fixed.end()) fixed.push_back(flat);
    const Palette palette = Palette::clustered(histogram, colours, 4, fixed);
    if (palette.colours.empty()) return std::nullopt;
    Ditherer ditherer(palette.colours, pixels->alphaMode);
    const std::vector<std::uint8_t> raw = ditherer.rows(pixels->rgba, mask);
    std::optional<QByteArray> png =
        writeIndexed(source.width(), source.height(), palette.colours, pixels->alphaMode, raw);
    if (!png) return std::nullopt;
    return Result{std::move(*png), palette.reducedColours};
}

std::optional<QByteArray> encodeExact(const QImage& source, int most) {
    if (!fitsOneChunk(source)) return std::nullopt;
    // Straight alpha as it is stored; every fully transparent pixel is one colour.
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return std::nullopt;
    const int w = rgba.width(), h = rgba.height();
    most = std::clamp(most, 1, 256);
    // A small open-addressed table of the colours met, by their 32-bit value.
    constexpr std::size_t kSlots = 1024;
    std::array<std::uint32_t, kSlots> keys{};
    std::array<std::int16_t, kSlots> indexes;
    indexes.fill(-1);
    std::vector<PaletteColour> colours;
    bool alphaMode = false;
    std::vector<std::uint8_t> raw(std::size_t(h) * std::size_t(1 + w));
    std::uint32_t lastKey = 0;
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = rgba.constScanLine(y);
        std::uint8_t* out = &raw[std::size_t(y) * std::size_t(1 + w)];
        *out++ = 0;
        for (int x = 0; x < w; ++x, p += 4) {
            const std::uint32_t key = p[3] == 0 ? 0 : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                                       std::uint32_t(p[2]) << 8 | p[3]);
            if (!(haveLast && key == lastKey)) {
                std::size_t slot = (key * 2654435761u) >> 22;
                while (indexes[slot] >= 0 && keys[slot] != key) slot = (slot + 1) % kSlots;
                if (indexes[slot] < 0) {
                    if (int(colours.size()) == most) return std::nullopt;
                    keys[slot] = key;
                    indexes[slot] = static_cast<std::int16_t>(colours.size());
                    colours.push_back({std::uint8_t(key >> 24), std::uint8_t(key >> 16), std::uint8_t(key >> 8),
                                       std::uint8_t(key)});
                    alphaMode = alphaMode || (key & 0xff) != 255;
                }
                lastKey = key;
                lastIndex = static_cast<std::uint8_t>(indexes[slot]);
                haveLast = true;
            }
            out[x] = lastIndex;
        }
    }
    return writeIndexed(w, h, colours, alphaMode, raw);
}

}  // namespace pelmar::PNGQuantizer
