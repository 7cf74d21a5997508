#include "compress/core/GifWriter.h"

#include "compress/core/PNGQuantizer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gif_lib.h>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace pelmar {

namespace {

constexpr QRgb kClear = 0;

// Opaque or fully transparent, nothing between.
QImage binarised(const QImage& frame) {
    QImage image = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qAlpha(row[x]) < 128 ? kClear : (row[x] | 0xff000000u);
    }
    return image;
}

struct Pending {
    QImage frame;
    QImage base;  // what the viewer shows before it; null for a clear canvas
    int centiseconds = 0;
    bool first = false;
};

// One frame's rectangle, colour table and indexes.
struct Encoded {
    QRect rect;
    std::vector<GifColorType> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    std::vector<GifPixelType> indexes;
};

QRgb baseAt(const QImage& base, int x, int y) {
    return base.isNull() ? kClear : reinterpret_cast<const QRgb*>(base.constScanLine(y))[x];
}

QRect changedRect(const Pending& p) {
    int left = p.frame.width(), top = p.frame.height(), right = -1, bottom = -1;
    for (int y = 0; y < p.frame.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(p.frame.constScanLine(y));
        for (int x = 0; x < p.frame.width(); ++x) {
            if (row[x] == baseAt(p.base, x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return QRect(0, 0, 1, 1);  // nothing changed: one transparent pixel carries the delay
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

Encoded encode(const Pending& p, const QRect& rect) {
    Encoded e;
    e.rect = rect;
    e.indexes.resize(std::size_t(rect.width()) * std::size_t(rect.height()));
    bool unchanged = false;
    for (int y = rect.top(); y <= rect.bottom() && !unchanged; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(p.frame.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (row[x] == baseAt(p.base, x, y)) {
                unchanged = true;
                break;
            }
    }
    const std::size_t room = unchanged ? 255 : 256;

    // The exact colours while there are few enough.
    std::unordered_map<QRgb, GifPixelType> exact;
    exact.reserve(2 * room);
    bool fits = true;
    for (int y = rect.top(); y <= rect.bottom() && fits; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(p.frame.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (row[x] == baseAt(p.base, x, y) || exact.contains(row[x])) continue;
            if (exact.size() == room) {
                fits = false;
                break;
            }
            const auto index = GifPixelType(exact.size());
            exact.emplace(row[x], index);
            e.colours.push_back({GifByteType(qRed(row[x])), GifByteType(qGreen(row[x])), GifByteType(qBlue(row[x]))});
        }
    }
    std::optional<PNGQuantizer::Palette> palette;
    if (!fits) {
        PNGQuantizer::Histogram histogram(false);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(p.frame.constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (row[x] == baseAt(p.base, x, y)) continue;
                const std::uint8_t rgba[4] = {std::uint8_t(qRed(row[x])), std::uint8_t(qGreen(row[x])),
                                              std::uint8_t(qBlue(row[x])), 255};
                histogram.add(rgba);
            }
        }
        palette = PNGQuantizer::Palette::cut(histogram, int(room));
        e.colours.clear();
        for (const auto& c : palette->colours) e.colours.push_back({c[0], c[1], c[2]});
    }
    if (unchanged) {
        e.transparent = int(e.colours.size());
        e.colours.push_back({0, 0, 0});
    }

    GifPixelType* out = e.indexes.data();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(p.frame.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb c = row[x];
            if (c == baseAt(p.base, x, y)) *out++ = GifPixelType(e.transparent);
            else if (!palette) *out++ = exact.at(c);
            else *out++ = palette->table[PNGQuantizer::bucketKey(qRed(c), qGreen(c), qBlue(c), 255, false)];
        }
    }
    return e;
}

}  // namespace

struct GifWriter::State {
    std::filesystem::path path;
    int fd = -1;
    GifFileType* gif = nullptr;
    QSize size;
    std::vector<GifByteType> buffer;
    bool failed = false;
    bool finished = false;
    std::optional<Pending> pending;

    static int output(GifFileType* gif, const GifByteType* bytes, int length) {
        auto* state = static_cast<State*>(gif->UserData);
        state->buffer.insert(state->buffer.end(), bytes, bytes + length);
        if (state->buffer.size() >= (1u << 16) && !state->flush()) return 0;
        return length;
    }

    bool flush() {
        const GifByteType* data = buffer.data();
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

    bool put(const Pending& p, int disposal, bool wholeScreen) {
        const QRect rect = p.first || wholeScreen ? QRect(QPoint(0, 0), size) : changedRect(p);
        const Encoded e = encode(p, rect);
        GraphicsControlBlock control{disposal, false, std::clamp(p.centiseconds, 0, 65535), e.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        int bits = 1;
        while ((1 << bits) < int(e.colours.size())) ++bits;
        std::vector<GifColorType> table(std::size_t(1) << bits, GifColorType{0, 0, 0});
        std::copy(e.colours.begin(), e.colours.end(), table.begin());
        ColorMapObject* map = GifMakeMapObject(1 << bits, table.data());
        bool ok = map && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
                  EGifPutImageDesc(gif, rect.x(), rect.y(), rect.width(), rect.height(), false, map) == GIF_OK;
        for (int y = 0; ok && y < rect.height(); ++y)
            ok = EGifPutLine(gif, const_cast<GifPixelType*>(&e.indexes[std::size_t(y) * std::size_t(rect.width())]),
                             rect.width()) == GIF_OK;
        GifFreeMapObject(map);
        if (!ok) failed = true;
        return ok;
    }
};

GifWriter::GifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

GifWriter::~GifWriter() {
    if (state_->gif) {
        int error = 0;
        EGifCloseFile(state_->gif, &error);
    }
    if (state_->fd >= 0) ::close(state_->fd);
    if (!state_->finished) ::unlink(state_->path.c_str());
}

std::unique_ptr<GifWriter> GifWriter::create(const std::filesystem::path& file, QSize size, int loops) {
    if (size.isEmpty() || size.width() > 65535 || size.height() > 65535) return nullptr;
    auto state = std::make_unique<State>();
    state->path = file;
    state->size = size;
    state->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state->fd < 0) return nullptr;
    std::unique_ptr<GifWriter> writer(new GifWriter(std::move(state)));
    State& s = *writer->state_;
    int error = 0;
    s.gif = EGifOpen(&s, &State::output, &error);
    if (!s.gif) return nullptr;
    EGifSetGifVersion(s.gif, true);
    const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, GifByteType(loops & 0xff), GifByteType((loops >> 8) & 0xff)};
    if (EGifPutScreenDesc(s.gif, size.width(), size.height(), 8, 0, nullptr) != GIF_OK ||
        EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(s.gif, sizeof netscape, netscape) != GIF_OK ||
        EGifPutExtensionBlock(s.gif, sizeof loop, loop) != GIF_OK || EGifPutExtensionTrailer(s.gif) != GIF_OK)
        return nullptr;
    return writer;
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
            const auto* now = reinterpret_cast<const QRgb*>(next.frame.constScanLine(y));
            const auto* before = reinterpret_cast<const QRgb*>(s.pending->frame.constScanLine(y));
            for (int x = 0; x < s.size.width(); ++x)
                if (now[x] == kClear && before[x] != kClear) {
                    clears = true;
                    break;
                }
        }
        if (!s.put(*s.pending, clears ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT, clears)) return false;
        if (!clears) next.base = std::move(s.pending->frame);
    }
    s.pending = std::move(next);
    return true;
}

bool GifWriter::finish() {
    State& s = *state_;
    if (s.failed || s.finished || !s.pending) return false;
    if (!s.put(*s.pending, DISPOSE_DO_NOT, false)) return false;
    int error = 0;
    const int closed = EGifCloseFile(s.gif, &error);
    s.gif = nullptr;
    if (closed != GIF_OK || !s.flush()) return false;
    // The file may replace a user's original moments later.
    const bool ok = ::fsync(s.fd) == 0 && ::close(s.fd) == 0;
    s.fd = -1;
    s.finished = ok;
    return ok;
}

}  // namespace pelmar
