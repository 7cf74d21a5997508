/*
 * Reduces frames to rows of 96 brightness cells, finds how far one frame has scrolled past
 * another, and stacks the new strips into one picture. rows() makes the signatures, which shift()
 * and sameFrame() compare without touching pixels again; the caller cuts the bottom strip that a
 * found shift names and hands the strips, in scroll order, to compose(). selfTest() runs that
 * whole path on a generated page with known offsets. Nothing is kept between calls, so results
 * depend on the arguments alone.
 */
#include "shell/core/Stitcher.h"

#include <QColor>
#include <QColorSpace>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace pelmar::Stitcher {

namespace {

// Over 96 cells this allows an average difference of 4 brightness steps per cell.
constexpr int kMatchLimit = 384;      // summed cell difference of two matching rows
constexpr int kFlatSpread = 6;        // a row is flat when its cells differ by less
constexpr int kFewestTested = 12;     // sampled rows a candidate needs to count
constexpr double kWeakestBest = 0.75; // best score below this means no trusted overlap
// Candidates this close to the top score go on to the exact comparison: with a best of 0.99, a
// 0.98 stays in and a 0.96 drops out.
constexpr double kNearBest = 0.02;

// Rows is a plain struct anyone can fill, so the vector sizes are checked here before row() and
// flat are indexed without bounds checks.
bool wellFormed(const Rows& r) {
    return r.width > 0 && r.height > 0
        && r.signatures.size() == static_cast<std::size_t>(r.height) * kCells
        && r.flat.size() == static_cast<std::size_t>(r.height);
}

// Summed absolute difference of two signature rows; stops early once it is
// certain to exceed the matching limit, so a mismatch costs only a few cells.
bool rowsMatch(const std::uint8_t* a, const std::uint8_t* b) {
    // The limit is tested after each block of 16 cells, so the result equals that of a full sum:
    // differences only add up, and a sum past the limit cannot come back under it.
    int sum = 0;
    for (int c = 0; c < kCells; c += 16) {
        for (int i = c; i < c + 16; ++i) sum += std::abs(int(a[i]) - int(b[i]));
        if (sum > kMatchLimit) return false;
    }
    return true;
}

// Unlike rowsMatch() this always sums every cell, because shift() ranks candidates by the exact
// amount. The largest sum is 96 * 255 = 24480.
std::int64_t rowDifference(const std::uint8_t* a, const std::uint8_t* b) {
    int sum = 0;
    for (int c = 0; c < kCells; ++c) sum += std::abs(int(a[c]) - int(b[c]));
    return sum;
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

// Flushed at once so the line is out even when standard output is a pipe or file and the process
// ends abruptly.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Converts a rectangle given with a bottom-left origin into top-down rows of
// a bitmap `height` rows tall.
QRect fromBottomUp(int x, int y, int w, int h, int height) {
    // For example, a 56-row bar at y 744 in an 800-row frame lands at 800 - 744 - 56 = 0, the top
    // edge.
    return QRect(x, height - y - h, w, h);
}

}  // namespace

std::string Shift::text() const {
    switch (kind) {
    case Kind::same: return "same";
    case Kind::none: return "none";
    case Kind::by: return "by(" + std::to_string(rows) + ")";
    }
    return "none";
}

std::optional<Rows> rows(const QImage& frame) {
    const std::int64_t W = frame.width();
    const std::int64_t H = frame.height();
    if (W < kSmallestFrame || H < kSmallestFrame) return std::nullopt;

    // Screen grabs arrive as RGB32 or premultiplied ARGB32 and are read in
    // place; anything else is brought to premultiplied colour first, as if
    // drawn over a cleared bitmap.
    QImage pixels = frame;
    if (pixels.format() != QImage::Format_RGB32 && pixels.format() != QImage::Format_ARGB32_Premultiplied)
        pixels = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull()) return std::nullopt;

    // The right 4 % is left out so a scroll-bar thumb moving there does not
    // disturb the comparison. Frames narrower than 96 pixels sample their
    // whole row, each cell holding at least one pixel inside it.
    const std::int64_t span = W >= kCells
        ? std::max<std::int64_t>(kCells, static_cast<std::int64_t>(static_cast<double>(W) * 0.96))
        : W;
    // Cell edges depend only on the width, so they are worked out once for all rows. At width 640
    // the span is 614, and cell 0 covers pixels 0 to 5, samples 0, 2 and 4, and divides by 9.
    std::array<int, kCells> first{}, end{}, count{};
    for (int c = 0; c < kCells; ++c) {
        std::int64_t a = c * span / kCells;
        std::int64_t b = (c + 1) * span / kCells;
        // Keeps a + 1 within W, which std::clamp needs for valid bounds; the clamp then gives a
        // cell at least one pixel when a narrow frame makes a and b equal.
        a = std::min(a, W - 1);
        b = std::clamp(b, a + 1, W);
        first[c] = int(a);
        end[c] = int(b);
        count[c] = int((b - a + 1) / 2) * 3;  // every second pixel, three bytes each
    }

    Rows out;
    out.width = W;
    out.height = H;
    out.signatures.resize(static_cast<std::size_t>(H * kCells));
    out.flat.resize(static_cast<std::size_t>(H));
    for (std::int64_t r = 0; r < H; ++r) {
        // constScanLine() reads without detaching; scanLine() would deep-copy pixels still shared
        // with the caller's frame. The cast relies on the 32-bit format ensured above.
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(int(r)));
        std::uint8_t* cells = out.signatures.data() + r * kCells;
        int lo = 255, hi = 0;
        for (int c = 0; c < kCells; ++c) {
            int sum = 0;
            for (int x = first[c]; x < end[c]; x += 2) {
                const QRgb p = line[x];
                sum += qRed(p) + qGreen(p) + qBlue(p);
            }
            const int value = sum / count[c];
            cells[c] = std::uint8_t(value);
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
        // A spread of 5 counts as flat and 6 does not. Flatness is judged within the row only, so
        // a solid dark bar is as flat as a white gap.
        out.flat[static_cast<std::size_t>(r)] = (hi - lo) < kFlatSpread;
    }
    return out;
}

bool sameFrame(const Rows& from, const Rows& to) {
    if (!wellFormed(from) || !wellFormed(to)) return false;
    if (from.width != to.width || from.height != to.height) return false;
    std::int64_t matching = 0;
    for (std::int64_t r = 0; r < from.height; ++r)
        matching += rowsMatch(from.row(r), to.row(r));
    // Integer form of 99.5 %: an 800-row frame needs 796 matching rows, and below 200 rows a
    // single mismatch already makes the frames differ.
    return matching * 1000 >= from.height * 995;
}

// Works in two passes: a coarse one scores every possible shift by its share of matching rows,
// then an exact one picks among the best. Only forward scrolling is searched, so a page that moved
// back gives none unless its content happens to match a forward shift.
Shift shift(const Rows& from, const Rows& to, std::optional<int> hint) {
    if (!wellFormed(from) || !wellFormed(to)) return Shift::none();
    if (from.width != to.width || from.height != to.height) return Shift::none();
    // Has to come before the search, which starts at a shift of 1 and so could never report an
    // unmoved page.
    if (sameFrame(from, to)) return Shift::same();

    const std::int64_t H = to.height;
    // At least an eighth of the frame, and never under 40 rows, must overlap. An 800-row frame is
    // searched for shifts 1 to 700; one of 40 rows or fewer cannot yield a shift.
    const std::int64_t minOverlap = std::max<std::int64_t>(320, H) / 8;
    if (H - minOverlap <= 0) return Shift::none();

    // Scan every candidate on every second non-flat row of the later frame.
    std::vector<std::pair<std::int64_t, double>> candidates;
    double highest = -1.0;
    for (std::int64_t s = 1; s <= H - minOverlap; ++s) {
        std::int64_t tested = 0, matched = 0;
        for (std::int64_t m = 0; m < H - s; m += 2) {
            // Flat rows would match other blank rows at many wrong shifts and inflate their
            // scores. Skipping them also keeps a plain toolbar, which stays put while the page
            // moves, out of the vote.
            if (to.flat[static_cast<std::size_t>(m)]) continue;
            ++tested;
            matched += rowsMatch(to.row(m), from.row(s + m));
        }
        // With few textured rows a perfect score could be chance, so such a shift is not
        // considered at all.
        if (tested >= kFewestTested) {
            const double score = double(matched) / double(tested);
            candidates.emplace_back(s, score);
            highest = std::max(highest, score);
        }
    }
    if (candidates.empty() || highest < kWeakestBest) return Shift::none();

    // Among the near-best candidates the exact full-overlap cost decides;
    // equal costs go to the one nearer the expected move, then the smaller.
    const std::int64_t D = hint.value_or(0);
    std::int64_t best = -1, bestCost = 0;
    for (const auto& [s, score] : candidates) {
        // The top scorer always passes this test, so best is set by the time the loop ends.
        if (score < highest - kNearBest) continue;
        std::int64_t total = 0;
        for (std::int64_t l = 0; l < H - s; ++l)
            if (!to.flat[static_cast<std::size_t>(l)]) total += rowDifference(from.row(s + l), to.row(l));
        // Dividing by the overlap makes long and short overlaps comparable; the factor 1000 keeps
        // three decimals of the per-row average in integer arithmetic.
        const std::int64_t cost = total * 1000 / (H - s);
        // Candidates come in rising order and the comparisons are strict, so a full tie keeps the
        // earlier, smaller shift.
        if (best < 0 || cost < bestCost
            || (cost == bestCost && std::llabs(s - D) < std::llabs(best - D))) {
            best = s;
            bestCost = cost;
        }
    }
    return Shift::by(best);
}

std::optional<QImage> compose(const QImage& first, const std::vector<QImage>& slices) {
    const int W = first.width();
    // Summed in 64 bits so that many slices cannot overflow before the height limit is applied.
    std::int64_t total = first.height();
    for (const QImage& slice : slices) total += slice.height();
    const int Hc = int(std::min<std::int64_t>(total, kTallestComposed));
    if (W <= 0 || Hc <= 0) return std::nullopt;

    QImage out(W, Hc, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return std::nullopt;
    // A new QImage has uninitialised pixels, so it is cleared before anything is drawn.
    out.fill(Qt::transparent);
    const QColorSpace space = first.colorSpace();
    if (space.isValid()) out.setColorSpace(space);

    QPainter painter(&out);
    // Every image lands on its own cleared band, so copying is the same as
    // blending over it, only faster.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    std::int64_t y = 0;
    auto draw = [&](const QImage& image) {
        // Bands wholly past the height limit are skipped, which also keeps the int conversion of y
        // in range; a band that straddles the limit is clipped by the painter.
        if (y >= Hc) return;
        const int h = image.height();
        if (h > 0) {
            // The target always has the first image's width, so a slice of another width is
            // stretched or squeezed sideways while its height stays the same.
            const QRect target(0, int(y), W, h);
            const QColorSpace own = image.colorSpace();
            // Colours are converted only when both spaces are known and differ; otherwise the
            // pixel values are copied as they are.
            if (space.isValid() && own.isValid() && own != space)
                painter.drawImage(target, image.convertedToColorSpace(space));
            else
                painter.drawImage(target, image);
        }
        y += h;
    };
    draw(first);
    for (const QImage& slice : slices) draw(slice);
    painter.end();
    return out;
}

namespace detail {

QImage selfTestPage() {
    constexpr int kWidth = 640, kHeight = 3600;
    QImage page(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    if (page.isNull()) return {};
    page.fill(QColor::fromRgbF(1, 1, 1, 1));

    // A fixed seed and wrapping 64-bit arithmetic give the same page on every run. The shift drops
    // the low bits, which repeat with short periods in a generator of this kind.
    std::uint64_t state = 7;
    auto next = [&state]() -> std::uint64_t {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    QPainter painter(&page);
    for (int i = 0; i < 900; ++i) {
        // Each draw is its own statement because their order decides the page; as function
        // arguments they could be evaluated in any order.
        const int red = int(next() & 0xFF);
        const int green = int(next() & 0xFF);
        const int blue = int(next() & 0xFF);
        const int x = int(next() % 600);
        const int y = int(next() % 3600);
        const int w = int(next() % 120 + 8);
        const int h = int(next() % 14 + 2);
        painter.fillRect(fromBottomUp(x, y, w, h, kHeight), QColor(red, green, blue));
    }
    painter.end();
    return page;
}

QImage selfTestFrame(const QImage& page, int offset, int thumb) {
    constexpr int kWidth = 640, kHeight = 800;
    QImage frame = page.copy(0, offset, kWidth, kHeight);
    if (frame.isNull()) return {};
    QPainter painter(&frame);
    // The toolbar covers the top 56 rows in one colour, so those rows come out flat and shift()
    // skips them.
    painter.fillRect(fromBottomUp(0, 744, 640, 56, kHeight), QColor::fromRgbF(0.1f, 0.1f, 0.5f, 1));
    // The thumb spans columns 630 to 635, beyond the 614 that rows() samples at this width, so
    // moving it must not affect the result.
    painter.fillRect(fromBottomUp(630, thumb, 6, 90, kHeight), QColor::fromRgbF(0.3f, 0.3f, 0.3f, 1));
    painter.end();
    return frame;
}

}  // namespace detail

bool selfTest() {
    constexpr int kPageHeight = 3600;
    constexpr int kFrameHeight = 800;
    // Neighbouring offsets differ by 360 to 440 rows, within the 700 that shift() can find in an
    // 800-row frame; the last frame ends exactly at row 3600.
    const std::vector<int> offsets{0, 410, 790, 1230, 1650, 2010, 2440, 2800};

    const QImage page = detail::selfTestPage();
    if (page.isNull()) return false;

    auto frameRows = [&](int offset, int thumb, int k) -> std::optional<std::pair<QImage, Rows>> {
        QImage frame = detail::selfTestFrame(page, offset, thumb);
        std::optional<Rows> r = frame.isNull() ? std::nullopt : rows(frame);
        if (!r) {
            say("stitch: frame " + std::to_string(k) + " could not be made");
            return std::nullopt;
        }
        return std::pair{std::move(frame), std::move(*r)};
    };

    auto previous = frameRows(offsets[0], 40, 0);
    if (!previous) return false;

    std::vector<std::int64_t> recorded, expected;
    std::vector<QImage> slices;
    for (std::size_t k = 1; k < offsets.size(); ++k) {
        expected.push_back(offsets[k] - offsets[k - 1]);
        // The thumb sits 60 rows higher in each frame, opposite to a real scroll bar or not, so it
        // never moves along with the page.
        auto current = frameRows(offsets[k], 100 + 60 * int(k - 1), int(k));
        if (!current) return false;
        const Shift found = shift(previous->second, current->second, std::nullopt);
        if (!found.isBy()) {
            say("stitch: frame " + std::to_string(k) + " found no shift");
            return false;
        }
        recorded.push_back(found.rows);
        const int n = int(found.rows);
        // The bottom n rows are the ones the earlier frame did not show; cutting there also leaves
        // the later frame's toolbar out of the joined picture.
        QImage slice = current->first.copy(0, kFrameHeight - n, current->first.width(), n);
        if (slice.isNull()) {
            say("stitch: slice " + std::to_string(k) + " could not be made");
            return false;
        }
        slices.push_back(std::move(slice));
        previous = std::move(current);
    }
    if (recorded != expected) {
        say("stitch: shifts " + listText(recorded) + ", expected " + listText(expected));
        return false;
    }

    const Shift same = shift(previous->second, previous->second, std::nullopt);
    auto bottom = frameRows(2800, 40, int(offsets.size()));
    // Going from offset 2800 back to 0 leaves no common rows, so the search must answer none
    // instead of a chance match.
    auto top = frameRows(0, 40, int(offsets.size()) + 1);
    if (!bottom || !top) return false;
    const Shift jumped = shift(bottom->second, top->second, std::nullopt);
    if (same != Shift::same() || jumped != Shift::none()) {
        say("stitch: same " + same.text() + ", jumped " + jumped.text());
        return false;
    }

    const std::optional<QImage> joined = compose(top->first, slices);
    if (!joined) return false;
    say("stitch ok: " + std::to_string(offsets.size()) + " frames, shifts " + listText(recorded) + ", joined "
        + std::to_string(joined->width()) + "x" + std::to_string(joined->height()) + ", page covered "
        + std::to_string(kPageHeight));
    // The first frame's 800 rows plus shifts adding up to 2800 give the page's 3600.
    return joined->height() == kPageHeight;
}

}  // namespace pelmar::Stitcher
