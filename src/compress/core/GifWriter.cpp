#include "compress/core/GifWriter.h"

#include "compress/core/GifLzw.h"
#include "compress/core/PNGQuantizer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace pelmar {

namespace {

constexpr QRgb kClear = 0;
constexpr int kNoTransparency = -1;
// A reduced frame takes the global table, saving its own (768 bytes), while
// that leaves its colours at most this much further off than its own cut.
constexpr double kSharedPaletteSlack = 1.5;

// Opaque or fully transparent, nothing between.
QImage binarised(const QImage& frame) {
    QImage image = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qAlpha(row[x]) < 128 ? kClear : (row[x] | 0xff000000u);
    }
    return image;
}

void little16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(std::uint8_t(value & 0xff));
    out.push_back(std::uint8_t((value >> 8) & 0xff));
}

// Bits per index of a colour table holding `entries` (1 to 8).
int bitsFor(std::size_t entries) {
    int bits = 1;
    while ((std::size_t(1) << bits) < entries) ++bits;
    return bits;
}

void appendTable(std::vector<std::uint8_t>& out, const std::vector<QRgb>& colours, int bits) {
    for (std::size_t i = 0; i < (std::size_t(1) << bits); ++i) {
        const QRgb c = i < colours.size() ? colours[i] : 0;
        out.insert(out.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
    }
}

struct Pending {
    QImage frame;
    QImage base;  // what the viewer shows before it; null for a clear canvas
    int centiseconds = 0;
    bool first = false;

    const QRgb* row(int y) const { return reinterpret_cast<const QRgb*>(frame.constScanLine(y)); }
    // A row of what is shown before, or nothing on a clear canvas.
    const QRgb* baseRow(int y) const {
        return base.isNull() ? nullptr : reinterpret_cast<const QRgb*>(base.constScanLine(y));
    }
};

QRgb at(const QRgb* row, int x) { return row ? row[x] : kClear; }

QRect changedRect(const Pending& p) {
    const int width = p.frame.width(), height = p.frame.height();
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const QRgb *row = p.row(y), *base = p.baseRow(y);
        for (int x = 0; x < width; ++x) {
            if (row[x] == at(base, x)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return QRect(0, 0, 1, 1);  // nothing changed: one transparent pixel carries the delay
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The exact colours of a frame's changed pixels in order of appearance,
// when they fit one table (beside a transparent index if one is needed);
// and whether any pixel did not change.
struct Census {
    std::vector<QRgb> colours;
    bool fits = true;
    bool unchanged = false;
};

Census census(const Pending& p, const QRect& rect) {
    Census c;
    std::unordered_map<QRgb, int> seen;
    QRgb previous = kClear;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *row = p.row(y), *base = p.baseRow(y);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (row[x] == at(base, x)) {
                c.unchanged = true;
                continue;
            }
            if (!c.fits || row[x] == previous) continue;
            previous = row[x];
            if (seen.emplace(row[x], 0).second) {
                c.colours.push_back(row[x]);
                if (c.colours.size() > 256) c.fits = false;
            }
        }
    }
    if (c.fits && c.unchanged && c.colours.size() > 255) c.fits = false;
    if (!c.fits) c.colours.clear();
    return c;
}

// A frame's colour table and how its pixels map into it.
struct FrameTable {
    bool global = false;             // the file's table, or its own
    std::vector<QRgb> colours;       // its own
    int transparent = kNoTransparency;
    int bits = 0;
    const std::unordered_map<QRgb, int>* exact = nullptr;  // by colour
    std::optional<PNGQuantizer::Palette> reduced;          // by histogram bucket, instead

    // The index of a colour; -1 for one that an exact table does not hold.
    int indexOf(QRgb colour) const {
        if (reduced) return reduced->table[PNGQuantizer::bucketKey(qRed(colour), qGreen(colour), qBlue(colour), 255, false)];
        const auto found = exact->find(colour);
        return found == exact->end() ? -1 : found->second;
    }
};

// Each pixel's index, and for an unchanged one a second spelling: its own
// colour, when the table holds it exactly (a reduced one would repaint it).
std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> spellings(const Pending& p, const QRect& rect,
                                                                          const FrameTable& table) {
    std::vector<std::int16_t> symbols, others;
    const auto area = std::size_t(rect.width()) * std::size_t(rect.height());
    symbols.reserve(area);
    others.reserve(area);
    QRgb cachedColour = kClear;
    int cachedIndex = -1;
    const auto indexOf = [&](QRgb colour) {
        if (colour != cachedColour || cachedIndex < 0) {
            cachedColour = colour;
            cachedIndex = table.indexOf(colour);
        }
        return cachedIndex;
    };
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *row = p.row(y), *base = p.baseRow(y);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const bool same = row[x] == at(base, x);
            symbols.push_back(std::int16_t(same ? table.transparent : indexOf(row[x])));
            others.push_back(std::int16_t(same && row[x] != kClear && !table.reduced ? indexOf(row[x]) : -1));
        }
    }
    // A stretch of unchanged pixels in two colours or more is best written
    // transparent, as one run; one of a single colour keeps it, to join the
    // runs of that colour beside it. The coder may still take the other
    // spelling where it matches further.
    for (std::size_t i = 0; i < symbols.size();) {
        if (others[i] < 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        bool mixed = false;
        for (; end < symbols.size() && (others[end] >= 0 || symbols[end] == table.transparent); ++end)
            mixed = mixed || others[end] != others[i];
        if (!mixed)
            for (std::size_t k = i; k < end; ++k)
                if (others[k] >= 0) std::swap(symbols[k], others[k]);
        i = end;
    }
    return {std::move(symbols), std::move(others)};
}

}  // namespace

struct GifWriter::State {
    std::filesystem::path path;
    int fd = -1;
    QSize size;
    int loops = 0;
    std::vector<std::uint8_t> buffer;
    bool failed = false;
    bool finished = false;
    bool started = false;
    std::optional<Pending> pending;
    // The caller's palette or the first frame's colours, when they leave
    // room for a transparent index.
    std::vector<QRgb> palette;
    std::vector<QRgb> globalColours;
    std::unordered_map<QRgb, int> global;
    std::unordered_map<QRgb, int> own;  // the exact colours of the frame being written
    int globalBits = 0;
    int globalTransparent = kNoTransparency;

    bool flush() {
        const std::uint8_t* data = buffer.data();
        std::size_t left = buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return failed = true, false;
            data += n;
            left -= std::size_t(n);
        }
        buffer.clear();
        return true;
    }

    // The header, with the global table.
    void start(std::vector<QRgb> colours) {
        if (!palette.empty()) colours = palette;
        if (!colours.empty() && colours.size() <= 255) {
            for (std::size_t i = 0; i < colours.size(); ++i) global.emplace(colours[i], int(i));
            globalColours = colours;
            globalTransparent = int(colours.size());
            globalBits = bitsFor(colours.size() + 1);
        }
        const std::uint8_t header[] = {'G', 'I', 'F', '8', '9', 'a'};
        buffer.insert(buffer.end(), std::begin(header), std::end(header));
        little16(buffer, size.width());
        little16(buffer, size.height());
        buffer.push_back(globalBits ? std::uint8_t(0xf0 | (globalBits - 1)) : std::uint8_t(0x70));
        buffer.push_back(0);  // background
        buffer.push_back(0);  // aspect
        if (globalBits) appendTable(buffer, colours, globalBits);
        buffer.insert(buffer.end(), {0x21, 0xff, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
        little16(buffer, loops);
        buffer.push_back(0);
        started = true;
    }

    // The global table when it holds every colour and costs no more than a
    // table of the frame's own, or, for a frame of more than 256 colours,
    // when it serves them nearly as well as the frame's own median cut;
    // otherwise a table of the frame's own. The first frame's table becomes
    // the global one when the caller gave none.
    FrameTable tableFor(const Pending& p, const QRect& rect, const Census& c) {
        FrameTable t;
        std::optional<PNGQuantizer::Histogram> histogram;
        if (!c.fits) {
            histogram.emplace(false);
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const QRgb *row = p.row(y), *base = p.baseRow(y);
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    if (row[x] == at(base, x)) continue;
                    const std::uint8_t rgba[4] = {std::uint8_t(qRed(row[x])), std::uint8_t(qGreen(row[x])),
                                                  std::uint8_t(qBlue(row[x])), 255};
                    histogram->add(rgba);
                }
            }
            t.reduced = PNGQuantizer::Palette::cut(*histogram, c.unchanged || !started ? 255 : 256);
        }
        if (!started) {
            std::vector<QRgb> first = c.colours;
            if (t.reduced)
                for (const auto& colour : t.reduced->colours) first.push_back(qRgb(colour[0], colour[1], colour[2]));
            start(std::move(first));
        }

        if (!globalBits) {
        } else if (c.fits) {
            const int ownBits = bitsFor(c.colours.size() + (c.unchanged ? 1 : 0));
            const std::int64_t area = std::int64_t(rect.width()) * rect.height();
            t.global =
                std::all_of(c.colours.begin(), c.colours.end(), [this](QRgb colour) { return global.contains(colour); }) &&
                (ownBits >= globalBits || area * (globalBits - ownBits) / 32 < (3 << ownBits));
        } else {
            std::vector<std::array<std::uint8_t, 4>> shared;
            for (const QRgb colour : globalColours)
                shared.push_back({std::uint8_t(qRed(colour)), std::uint8_t(qGreen(colour)), std::uint8_t(qBlue(colour)), 255});
            PNGQuantizer::Palette mapped = PNGQuantizer::Palette::nearest(*histogram, std::move(shared));
            if (double(mapped.error) <= double(t.reduced->error) * kSharedPaletteSlack) {
                t.reduced = std::move(mapped);
                t.global = true;
            }
        }

        if (t.global) {
            t.exact = &global;
            t.transparent = c.unchanged ? globalTransparent : kNoTransparency;
            t.bits = globalBits;
            return t;
        }
        if (t.reduced) {
            for (const auto& colour : t.reduced->colours) t.colours.push_back(qRgb(colour[0], colour[1], colour[2]));
        } else {
            t.colours = c.colours;
            own.clear();
            for (std::size_t i = 0; i < t.colours.size(); ++i) own.emplace(t.colours[i], int(i));
            t.exact = &own;
        }
        if (c.unchanged) {
            t.transparent = int(t.colours.size());
            t.colours.push_back(0);
        }
        t.bits = bitsFor(t.colours.size());
        return t;
    }

    bool put(const Pending& p, int disposal, bool wholeScreen) {
        const QRect rect = p.first || wholeScreen ? QRect(QPoint(0, 0), size) : changedRect(p);
        const FrameTable table = tableFor(p, rect, census(p, rect));
        const auto [symbols, others] = spellings(p, rect, table);
        const int minCodeSize = std::max(2, table.bits);
        const std::vector<std::uint8_t> data = GifLzw::encode(minCodeSize, symbols, others);

        const bool transparency = table.transparent != kNoTransparency;
        buffer.insert(buffer.end(), {0x21, 0xf9, 4, std::uint8_t((disposal << 2) | (transparency ? 1 : 0))});
        little16(buffer, std::clamp(p.centiseconds, 0, 65535));
        buffer.push_back(std::uint8_t(transparency ? table.transparent : 0));
        buffer.push_back(0);
        buffer.push_back(0x2c);
        little16(buffer, rect.x());
        little16(buffer, rect.y());
        little16(buffer, rect.width());
        little16(buffer, rect.height());
        buffer.push_back(table.global ? std::uint8_t(0) : std::uint8_t(0x80 | (table.bits - 1)));
        if (!table.global) appendTable(buffer, table.colours, table.bits);
        buffer.push_back(std::uint8_t(minCodeSize));
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            buffer.push_back(std::uint8_t(n));
            buffer.insert(buffer.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        }
        buffer.push_back(0);
        return buffer.size() < (1u << 20) || flush();
    }
};

GifWriter::GifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

GifWriter::~GifWriter() {
    if (state_->fd >= 0) ::close(state_->fd);
    if (!state_->finished) ::unlink(state_->path.c_str());
}

std::unique_ptr<GifWriter> GifWriter::create(const std::filesystem::path& file, QSize size, int loops,
                                             std::vector<QRgb> palette) {
    if (size.isEmpty() || size.width() > 65535 || size.height() > 65535) return nullptr;
    auto state = std::make_unique<State>();
    state->path = file;
    state->size = size;
    state->loops = std::clamp(loops, 0, 65535);
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    if (palette.size() <= 255) state->palette = std::move(palette);
    state->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state->fd < 0) return nullptr;
    return std::unique_ptr<GifWriter>(new GifWriter(std::move(state)));
}

bool GifWriter::add(const QImage& frame, int centiseconds) {
    State& s = *state_;
    if (s.failed || s.finished || frame.size() != s.size) return false;
    Pending next{binarised(frame), QImage(), centiseconds, !s.pending};
    if (next.frame.isNull()) return s.failed = true, false;
    if (s.pending) {
        // A pixel that turns transparent needs the screen cleared first:
        // the frame before is then drawn whole and disposed of.
        bool clears = false;
        for (int y = 0; y < s.size.height() && !clears; ++y) {
            const QRgb* now = next.row(y);
            const QRgb* before = s.pending->row(y);
            for (int x = 0; x < s.size.width(); ++x)
                if (now[x] == kClear && before[x] != kClear) {
                    clears = true;
                    break;
                }
        }
        constexpr int kDoNotDispose = 1, kRestoreBackground = 2;
        if (!s.put(*s.pending, clears ? kRestoreBackground : kDoNotDispose, clears)) return false;
        if (!clears) next.base = std::move(s.pending->frame);
    }
    s.pending = std::move(next);
    return true;
}

bool GifWriter::finish() {
    State& s = *state_;
    if (s.failed || s.finished || !s.pending) return false;
    if (!s.put(*s.pending, 1, false)) return false;
    s.buffer.push_back(0x3b);
    if (!s.flush()) return false;
    // The file may replace a user's original moments later.
    const bool ok = ::fsync(s.fd) == 0 && ::close(s.fd) == 0;
    s.fd = -1;
    s.finished = ok;
    return ok;
}

}  // namespace pelmar
