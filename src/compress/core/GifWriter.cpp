#include "compress/core/GifWriter.h"

#include "compress/core/PNGQuantizer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <tuple>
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

// GIF's variant of LZW, code for code as giflib writes it, with one freedom:
// a pixel that did not change may be written as the transparent index or as
// its own colour. Each string starts with the choice that matches further.
class Lzw {
public:
    // `symbols` holds each pixel's index; `others` its alternative, or -1.
    static std::vector<std::uint8_t> encode(int minCodeSize, const std::vector<std::int16_t>& symbols,
                                            const std::vector<std::int16_t>& others) {
        Lzw lzw(minCodeSize, symbols, others);
        lzw.run();
        return std::move(lzw.bytes_);
    }

private:
    static constexpr int kMaxCode = 4095;
    static constexpr std::size_t kSlots = 8192;

    Lzw(int minCodeSize, const std::vector<std::int16_t>& symbols, const std::vector<std::int16_t>& others)
        : minCodeSize_(minCodeSize), clear_(1 << minCodeSize), end_(clear_ + 1), symbols_(symbols), others_(others) {}

    // How far a string starting with `symbol` at `at` matches, the code it
    // ends on, and whether it passed through the code `watch`.
    struct Match {
        std::size_t end;
        int code;
        bool watched;
    };
    Match match(std::size_t at, int symbol, int watch = -1) const {
        int code = symbol;
        bool watched = code == watch;
        std::size_t i = at + 1;
        for (; i < symbols_.size(); ++i) {
            int next = find(code, symbols_[i]);
            if (next < 0 && others_[i] >= 0) next = find(code, others_[i]);
            if (next < 0) break;
            code = next;
            watched = watched || code == watch;
        }
        return {i, code, watched};
    }

    // The string at `at`: of two first symbols, the one that matches further.
    std::pair<int, Match> best(std::size_t at, int watch) const {
        const Match one = match(at, symbols_[at], watch);
        if (others_[at] >= 0) {
            const Match other = match(at, others_[at], watch);
            if (other.end > one.end) return {others_[at], other};
        }
        return {symbols_[at], one};
    }

    void run() {
        reset();
        output(clear_);
        std::size_t at = 0;
        int code = -1;
        double run = 0;  // pixels per code, a moving average
        while (at < symbols_.size()) {
            // The decoder adds the string before and the first symbol of
            // this one; a string passing through the one before may then
            // match further, through the new entry.
            auto [first, m] = best(at, code);
            if (code < 0) {
            } else if (running_ < kMaxCode) {
                insert(code, first, running_++);
                if (m.watched) m = match(at, first);
            } else if (run < 36.0 / minCodeSize_ || double(symbols_.size() - at) > 3000 * run) {
                // A full table serves on while the rest is short or it still
                // matches long strings; otherwise a fresh one learns the rest.
                output(clear_);
                reset();
                m = match(at, first);
            }
            code = m.code;
            output(code);
            run += (double(m.end - at) - run) / 16;
            at = m.end;
        }
        output(end_);
        if (bits_ > 0) bytes_.push_back(std::uint8_t(accumulator_ & 0xff));
    }

    void reset() {
        running_ = end_ + 1;
        width_ = minCodeSize_ + 1;
        limit_ = 1 << width_;
        keys_.fill(0);
    }

    void output(int code) {
        accumulator_ |= std::uint32_t(code) << bits_;
        bits_ += width_;
        while (bits_ >= 8) {
            bytes_.push_back(std::uint8_t(accumulator_ & 0xff));
            accumulator_ >>= 8;
            bits_ -= 8;
        }
        if (running_ >= limit_ && code <= kMaxCode) limit_ = 1 << ++width_;
    }

    static std::size_t slot(std::uint32_t key) { return (key * 2654435761u >> 19) & (kSlots - 1); }

    int find(int prefix, int symbol) const {
        const std::uint32_t key = (std::uint32_t(prefix) << 8 | std::uint32_t(symbol)) + 1;
        for (std::size_t i = slot(key);; i = (i + 1) & (kSlots - 1)) {
            if (keys_[i] == key) return codes_[i];
            if (keys_[i] == 0) return -1;
        }
    }

    void insert(int prefix, int symbol, int code) {
        const std::uint32_t key = (std::uint32_t(prefix) << 8 | std::uint32_t(symbol)) + 1;
        std::size_t i = slot(key);
        while (keys_[i] != 0) i = (i + 1) & (kSlots - 1);
        keys_[i] = key;
        codes_[i] = std::int16_t(code);
    }

    const int minCodeSize_, clear_, end_;
    const std::vector<std::int16_t>& symbols_;
    const std::vector<std::int16_t>& others_;
    int running_ = 0, width_ = 0, limit_ = 0;
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::int16_t, kSlots> codes_{};
    std::uint32_t accumulator_ = 0;
    int bits_ = 0;
    std::vector<std::uint8_t> bytes_;
};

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
// while there are at most `room`; and whether any pixel did not change.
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

    bool put(const Pending& p, int disposal, bool wholeScreen) {
        const QRect rect = p.first || wholeScreen ? QRect(QPoint(0, 0), size) : changedRect(p);
        const std::int64_t area = std::int64_t(rect.width()) * rect.height();
        const Census c = census(p, rect);

        // More than 256 colours: the frame's own median cut, leaving room
        // for transparency when it may set the global table.
        std::optional<PNGQuantizer::Histogram> histogram;
        std::optional<PNGQuantizer::Palette> reduced;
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
            reduced = PNGQuantizer::Palette::cut(*histogram, c.unchanged || !started ? 255 : 256);
        }
        if (!started) {
            std::vector<QRgb> first = c.colours;
            if (reduced)
                for (const auto& colour : reduced->colours) first.push_back(qRgb(colour[0], colour[1], colour[2]));
            start(std::move(first));
        }

        // The global table when it holds every colour and costs no more than
        // a table of the frame's own, or, for a reduced frame, when it
        // serves its colours nearly as well as the frame's own cut;
        // otherwise a table of the frame's own.
        bool useGlobal = false;
        if (!globalBits) {
        } else if (c.fits) {
            const int ownBits = bitsFor(c.colours.size() + (c.unchanged ? 1 : 0));
            useGlobal =
                std::all_of(c.colours.begin(), c.colours.end(), [this](QRgb colour) { return global.contains(colour); }) &&
                (ownBits >= globalBits || area * (globalBits - ownBits) / 32 < (3 << ownBits));
        } else {
            std::vector<std::array<std::uint8_t, 4>> shared;
            for (const QRgb colour : globalColours)
                shared.push_back({std::uint8_t(qRed(colour)), std::uint8_t(qGreen(colour)), std::uint8_t(qBlue(colour)), 255});
            PNGQuantizer::Palette mapped = PNGQuantizer::Palette::nearest(*histogram, std::move(shared));
            if (double(mapped.error) <= double(reduced->error) * kSharedPaletteSlack) {
                reduced = std::move(mapped);
                useGlobal = true;
            }
        }

        std::unordered_map<QRgb, int> own;
        std::vector<QRgb> table;
        int transparent = kNoTransparency, bits = globalBits;
        if (useGlobal) {
            transparent = c.unchanged ? globalTransparent : kNoTransparency;
        } else {
            if (reduced) {
                for (const auto& colour : reduced->colours) table.push_back(qRgb(colour[0], colour[1], colour[2]));
            } else {
                table = c.colours;
                for (std::size_t i = 0; i < table.size(); ++i) own.emplace(table[i], int(i));
            }
            if (c.unchanged) {
                transparent = int(table.size());
                table.push_back(0);
            }
            bits = bitsFor(table.size());
        }
        const std::unordered_map<QRgb, int>& exact = useGlobal ? global : own;
        QRgb cachedColour = kClear;
        int cachedIndex = -1;
        const auto indexOf = [&](QRgb colour) {
            if (colour == cachedColour && cachedIndex >= 0) return cachedIndex;
            cachedColour = colour;
            if (reduced) cachedIndex = reduced->table[PNGQuantizer::bucketKey(qRed(colour), qGreen(colour), qBlue(colour), 255, false)];
            else if (const auto found = exact.find(colour); found != exact.end()) cachedIndex = found->second;
            else cachedIndex = -1;  // an unchanged colour this table does not hold
            return cachedIndex;
        };

        // Each pixel's index; an unchanged one may also be written as its
        // own colour when the table holds it exactly (a reduced one would
        // repaint it), and `others` keeps that second spelling.
        std::vector<std::int16_t> symbols, others;
        symbols.reserve(std::size_t(area));
        others.reserve(std::size_t(area));
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const QRgb *row = p.row(y), *base = p.baseRow(y);
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const bool same = row[x] == at(base, x);
                symbols.push_back(std::int16_t(same ? transparent : indexOf(row[x])));
                others.push_back(std::int16_t(same && row[x] != kClear && !reduced ? indexOf(row[x]) : -1));
            }
        }
        // A stretch of unchanged pixels in two colours or more is best
        // written transparent, as one run; one of a single colour keeps it,
        // to join the runs of that colour beside it. The coder may still
        // take the other spelling where it matches further.
        for (std::size_t i = 0; i < symbols.size();) {
            if (others[i] < 0) {
                ++i;
                continue;
            }
            std::size_t end = i;
            bool mixed = false;
            for (; end < symbols.size() && (others[end] >= 0 || symbols[end] == transparent); ++end)
                mixed = mixed || others[end] != others[i];
            if (!mixed)
                for (std::size_t k = i; k < end; ++k)
                    if (others[k] >= 0) std::swap(symbols[k], others[k]);
            i = end;
        }
        const int minCodeSize = std::max(2, bits);
        const std::vector<std::uint8_t> data = Lzw::encode(minCodeSize, symbols, others);

        const int delay = std::clamp(p.centiseconds, 0, 65535);
        buffer.insert(buffer.end(), {0x21, 0xf9, 4,
                                     std::uint8_t((disposal << 2) | (transparent != kNoTransparency ? 1 : 0))});
        little16(buffer, delay);
        buffer.push_back(std::uint8_t(transparent != kNoTransparency ? transparent : 0));
        buffer.push_back(0);
        buffer.push_back(0x2c);
        little16(buffer, rect.x());
        little16(buffer, rect.y());
        little16(buffer, rect.width());
        little16(buffer, rect.height());
        buffer.push_back(useGlobal ? std::uint8_t(0) : std::uint8_t(0x80 | (bits - 1)));
        if (!useGlobal) appendTable(buffer, table, bits);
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
