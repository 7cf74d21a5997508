#pragma once

// Joins the frames of a scrolling page into one tall picture. Frames are
// reduced once to a small brightness signature per pixel row; the overlap
// between two frames is found on those signatures only, and the newly
// revealed strips are stacked below the first frame.
//
// Every function is pure and may run on any thread.

#include <QImage>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelmar::Stitcher {

inline constexpr int kCells = 96;             // cells per row signature
inline constexpr int kSmallestFrame = 9;      // pixels in either direction
inline constexpr int kTallestComposed = 24000;

// The row signatures of one frame. Row 0 is the frame's top pixel row.
struct Rows {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // height × 96 brightness values, row-major: cell c of row r at r * 96 + c.
    std::vector<std::uint8_t> signatures;
    // One entry per row, 1 where the row is nearly uniform (blank band, rule, toolbar).
    std::vector<std::uint8_t> flat;

    const std::uint8_t* row(std::int64_t r) const { return signatures.data() + r * kCells; }
    bool operator==(const Rows&) const = default;
};

// How far the page moved between an earlier and a later frame.
struct Shift {
    enum class Kind { by, same, none };

    Kind kind = Kind::none;
    // For `by`: the later frame's row r shows the earlier frame's row r + rows;
    // the later frame's bottom `rows` rows are new. Zero otherwise.
    std::int64_t rows = 0;

    static Shift by(std::int64_t n) { return {Kind::by, n}; }
    static Shift same() { return {Kind::same, 0}; }
    static Shift none() { return {Kind::none, 0}; }

    bool isBy() const { return kind == Kind::by; }
    // "same", "none" or "by(410)".
    std::string text() const;
    bool operator==(const Shift&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Shift& shift) { return out << shift.text(); }

// The frame's row signatures, or nothing for a frame under 9 pixels in
// either direction or when no bitmap can be made.
std::optional<Rows> rows(const QImage& frame);

// Whether two frames show the same content: equal sizes and at least 99.5 %
// of the rows within the matching limit.
bool sameFrame(const Rows& from, const Rows& to);

// How far the page moved from `from` (earlier) to `to` (later). `hint`, the
// expected move in pixels, only breaks ties between equally good shifts.
Shift shift(const Rows& from, const Rows& to, std::optional<int> hint);

// The first frame with every slice stacked below it, clipped at 24,000 rows.
// Nothing only when no bitmap can be made.
std::optional<QImage> compose(const QImage& first, const std::vector<QImage>& slices);

// Checks the whole chain on a synthetic page and prints one line on standard
// output; true when the frames join back into the page.
bool selfTest();

namespace detail {
// The self-test's synthetic page (640 × 3600) and a 640 × 800 frame of it
// whose top edge is at row `offset`, with its toolbar and a scroll-bar thumb
// at `thumb` (measured from the frame's bottom edge).
QImage selfTestPage();
QImage selfTestFrame(const QImage& page, int offset, int thumb);
}  // namespace detail

}  // namespace pelmar::Stitcher
