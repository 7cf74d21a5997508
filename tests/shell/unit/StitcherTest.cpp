/*
 * Checks how scrolling captures are joined into one long picture. Stitcher::rows turns a frame
 * into a signature of 96 cells per row, Stitcher::shift compares two such sets and answers same,
 * none or a move by some rows, and Stitcher::compose stacks the first frame and the new slices.
 * Many shift tests write the signatures directly, so the right answer is known to the row, while
 * others start from pictures. The closing tests run the whole path over a built-in page, and also
 * start the real program, whose path must be in PELMAR_BINARY.
 */
#include "shell/core/Stitcher.h"

#include "support/TestSupport.h"

#include <QColor>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Stitcher = pelmar::Stitcher;
using Stitcher::Rows;
using Stitcher::Shift;

namespace {

// Signatures of a page whose every row is random texture; frames are windows
// onto it, so a frame starting `move` rows lower is a scroll by `move`.
class TexturedPage {
public:
    // The same seed gives the same page, so two frames cut from pages of equal seed and size agree
    // row for row. With a period, row r is a copy of row r % period: at period 100, rows 5, 105
    // and 205 are identical.
    TexturedPage(std::int64_t height, std::uint32_t seed = 1, std::int64_t period = 0) : height_(height) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        const std::int64_t distinct = period > 0 ? period : height;
        std::vector<std::uint8_t> pattern(static_cast<std::size_t>(distinct * Stitcher::kCells));
        for (auto& b : pattern) b = std::uint8_t(byte(random));
        cells_.resize(static_cast<std::size_t>(height * Stitcher::kCells));
        for (std::int64_t r = 0; r < height; ++r)
            std::copy_n(pattern.begin() + (r % distinct) * Stitcher::kCells, Stitcher::kCells,
                        cells_.begin() + r * Stitcher::kCells);
    }

    // top + height must not exceed the page height, as nothing here checks it. The width does not
    // affect the signatures and serves the size comparison in shift.
    Rows frame(std::int64_t top, std::int64_t height, std::int64_t width = 800) const {
        Rows rows;
        rows.width = width;
        rows.height = height;
        rows.signatures.assign(cells_.begin() + top * Stitcher::kCells,
                               cells_.begin() + (top + height) * Stitcher::kCells);
        // Zero marks a row as textured. Random rows are, so none is flagged flat.
        rows.flat.assign(static_cast<std::size_t>(height), 0);
        return rows;
    }

private:
    std::int64_t height_;
    std::vector<std::uint8_t> cells_;
};

QImage filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A picture page of random coloured bars, like a document with text lines.
QImage barPage(int width, int height, std::uint32_t seed) {
    QImage page = filled(width, height, Qt::white);
    std::mt19937 random(seed);
    QPainter painter(&page);
    // The number of bars grows with the area: a page of 500 by 1200 gets 1500.
    for (int i = 0; i < width * height / 400; ++i) {
        const int x = int(random() % unsigned(width)), y = int(random() % unsigned(height));
        const int w = int(random() % 90 + 6), h = int(random() % 12 + 2);
        painter.fillRect(x, y, w, h, QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
    }
    return page;
}

}  // namespace

TEST(StitcherShift, TextForms) {
    EXPECT_EQ(Shift::same().text(), "same");
    EXPECT_EQ(Shift::none().text(), "none");
    EXPECT_EQ(Shift::by(410).text(), "by(410)");
    EXPECT_NE(Shift::by(410), Shift::by(411));
    EXPECT_NE(Shift::same(), Shift::none());
}

// ---- row signatures -------------------------------------------------------

struct SizeCase {
    int width, height;
    // Whether a frame of this size is expected to get signatures at all.
    bool signed_;
};

// googletest finds this function by its name and the argument type, and prints the size in its
// messages in place of raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class StitcherRowsSize : public ::testing::TestWithParam<SizeCase> {};

// Frames under 96 pixels wide form their cells inside the row (the sanitizer
// build catches any read past it); a uniform frame gives its brightness in
// every cell and only flat rows.
TEST_P(StitcherRowsSize, SignsFramesFromNinePixels) {
    const SizeCase c = GetParam();
    const std::optional<Rows> rows = Stitcher::rows(filled(c.width, c.height, QColor(30, 90, 150)));
    ASSERT_EQ(rows.has_value(), c.signed_);
    // For sizes that are too small the absent result was the whole check, and there is nothing to
    // dereference.
    if (!rows) return;
    EXPECT_EQ(rows->width, c.width);
    EXPECT_EQ(rows->height, c.height);
    ASSERT_EQ(rows->signatures.size(), std::size_t(c.height) * 96);
    ASSERT_EQ(rows->flat.size(), std::size_t(c.height));
    // 90 is the mean of 30, 90 and 150 and also the green value. The common luma weights 0.299,
    // 0.587 and 0.114 would give about 79 instead.
    for (std::uint8_t value : rows->signatures) ASSERT_EQ(value, 90);
    for (std::uint8_t flat : rows->flat) ASSERT_TRUE(flat);
}

// Width and height have the same lower limit of nine, so 8 in either one is refused. The widths
// 95, 96 and 97 lie around the cell count, where a cell goes from less than one pixel to more.
INSTANTIATE_TEST_SUITE_P(Sizes, StitcherRowsSize,
                         ::testing::Values(SizeCase{9, 9, true}, SizeCase{8, 9, false}, SizeCase{9, 8, false},
                                           SizeCase{8, 8, false}, SizeCase{0, 0, false}, SizeCase{10, 40, true},
                                           SizeCase{47, 12, true}, SizeCase{95, 20, true},
                                           SizeCase{96, 20, true}, SizeCase{97, 20, true},
                                           SizeCase{1440, 30, true}));

// Every cell of a narrow frame reads only its own part of the row: a frame
// dark on the left half and light on the right keeps that order.
TEST(StitcherRows, NarrowFrameCellsFollowTheRow) {
    for (int width = 9; width < 96; ++width) {
        QImage frame = filled(width, 9, Qt::black);
        // The unnamed painter is destroyed at the end of this statement, so the drawing is
        // complete before the frame is read. An odd width gives the light half the extra column:
        // at 9, four are dark and five light.
        QPainter(&frame).fillRect(width / 2, 0, width - width / 2, 9, Qt::white);
        const std::optional<Rows> rows = Stitcher::rows(frame);
        ASSERT_TRUE(rows) << width;
        // The outermost cells lie wholly inside one half, so they must be pure black and pure
        // white with nothing mixed in.
        EXPECT_EQ(rows->row(0)[0], 0) << width;
        EXPECT_EQ(rows->row(0)[95], 255) << width;
        EXPECT_FALSE(rows->flat[0]) << width;
    }
}

// A row is flat while its cells spread by less than 6 levels.
TEST(StitcherRows, FlatRowsSpreadLessThanSix) {
    for (const auto& [spread, flat] : {std::pair{0, true}, std::pair{5, true}, std::pair{6, false}}) {
        QImage frame = filled(200, 9, QColor(100, 100, 100));
        // Raising half of the row by the spread makes the lightest cell exceed the darkest by just
        // that amount.
        QPainter(&frame).fillRect(100, 0, 100, 9, QColor(100 + spread, 100 + spread, 100 + spread));
        const std::optional<Rows> rows = Stitcher::rows(frame);
        ASSERT_TRUE(rows);
        EXPECT_EQ(bool(rows->flat[4]), flat) << "spread " << spread;
    }
}

TEST(StitcherRows, ReadsOtherPixelFormatsLikeScreenGrabs) {
    const QImage grab = barPage(300, 120, 5);
    const std::optional<Rows> reference = Stitcher::rows(grab);
    ASSERT_TRUE(reference);
    // These formats differ in byte order or pixel size. The page is opaque, so converting it loses
    // no colour and the signatures can be required to be equal.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGBA8888, QImage::Format_RGB888}) {
        const std::optional<Rows> rows = Stitcher::rows(grab.convertToFormat(format));
        ASSERT_TRUE(rows) << format;
        EXPECT_EQ(*rows, *reference) << format;
    }
}

// A scroll-bar thumb in the right 4 % changes neither the signatures nor the move.
TEST(StitcherRows, ThumbInRightEdgeIsIgnored) {
    const QImage page = barPage(500, 1200, 11);
    auto frame = [&](int top, int thumb) {
        QImage f = page.copy(0, top, 500, 600);
        // The thumb starts at column 481 of 500, just inside the right 4 %, which begins at 480.
        // It moves from row 20 to 400 while the page moves the other way, so counting it would
        // disturb the match.
        QPainter(&f).fillRect(481, thumb, 12, 90, QColor(77, 77, 77));
        return f;
    };
    const std::optional<Rows> a = Stitcher::rows(frame(0, 20));
    const std::optional<Rows> b = Stitcher::rows(frame(300, 400));
    const std::optional<Rows> bWithoutThumb = Stitcher::rows(page.copy(0, 300, 500, 600));
    ASSERT_TRUE(a && b && bWithoutThumb);
    // Equal to a frame without any thumb, which is stricter than finding the right move.
    EXPECT_EQ(b->signatures, bWithoutThumb->signatures);
    EXPECT_EQ(Stitcher::shift(*a, *b, std::nullopt), Shift::by(300));
}

// ---- shift ----------------------------------------------------------------

TEST(StitcherShift, FlatFramesAreSameOrNone) {
    const std::optional<Rows> grey = Stitcher::rows(filled(200, 300, QColor(40, 40, 40)));
    const std::optional<Rows> light = Stitcher::rows(filled(200, 300, QColor(200, 200, 200)));
    ASSERT_TRUE(grey && light);
    // A frame without texture offers nothing to locate a move by, so the answer can be no more
    // than whether the two frames are alike.
    EXPECT_EQ(Stitcher::shift(*grey, *grey, std::nullopt), Shift::same());
    EXPECT_EQ(Stitcher::shift(*grey, *light, std::nullopt), Shift::none());
}

// Same frame: at least 99.5 % of the rows within a summed difference of 384.
TEST(StitcherShift, SameFrameThresholds) {
    struct Case {
        int changedRows;
        int totalDifference;  // per changed row
        bool same;
    };
    // Of 400 rows, 0.5 % is two, so two very different rows are tolerated and three are not. The
    // other pair changes each row slightly, once exactly at the limit of 384 and once a single
    // level above it.
    for (const Case c : {Case{2, 96 * 100, true}, Case{3, 96 * 100, false}, Case{400, 384, true},
                         Case{400, 385, false}}) {
        Rows from;
        from.width = 300;
        from.height = 400;
        from.signatures.assign(400 * 96, 100);
        // The rows are flagged flat, so once the frames do not count as the same, no move can be
        // found in their place.
        from.flat.assign(400, 1);
        Rows to = from;
        for (int r = 0; r < c.changedRows; ++r) {
            std::uint8_t* cells = to.signatures.data() + r * 96;
            // Spreads the difference over the 96 cells and puts the remainder in the first one.
            // For 385 that is 4 per cell plus 1, and for 9600 it is 100 per cell, giving 200,
            // which still fits a byte.
            for (int cell = 0; cell < 96; ++cell) cells[cell] = std::uint8_t(100 + c.totalDifference / 96);
            cells[0] = std::uint8_t(cells[0] + c.totalDifference % 96);
        }
        EXPECT_EQ(Stitcher::sameFrame(from, to), c.same) << c.changedRows << " rows off by " << c.totalDifference;
        // shift has to agree with sameFrame on where the limit lies.
        EXPECT_EQ(Stitcher::shift(from, to, std::nullopt) == Shift::same(), c.same);
    }
}

TEST(StitcherShift, SizeMismatchIsNone) {
    const TexturedPage page(1000);
    const Rows from = page.frame(0, 400);
    Rows wider = from;
    wider.width += 1;
    // The baseline: the frame matches itself, so the refusal on the next line comes from the width
    // alone.
    EXPECT_EQ(Stitcher::shift(from, from, std::nullopt), Shift::same());
    EXPECT_EQ(Stitcher::shift(from, wider, std::nullopt), Shift::none());
    EXPECT_EQ(Stitcher::shift(from, page.frame(0, 401), std::nullopt), Shift::none());
    EXPECT_EQ(Stitcher::shift(page.frame(0, 401), page.frame(100, 400), std::nullopt), Shift::none());
}

TEST(StitcherShift, MalformedRowsAreNone) {
    const Rows from = TexturedPage(400).frame(0, 300);
    Rows broken = from;
    // 300 rows need 28800 cells and this leaves ten. shift has to notice before it reads by row
    // number.
    broken.signatures.resize(10);
    EXPECT_EQ(Stitcher::shift(from, broken, std::nullopt), Shift::none());
    // Two empty sets are equal, yet they count as none and not as same.
    EXPECT_EQ(Stitcher::shift(Rows{}, Rows{}, std::nullopt), Shift::none());
}

struct MoveCase {
    std::int64_t height;
    std::int64_t move;
    Shift expected;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << "H " << c.height << ", move " << c.move; }

class StitcherShiftMove : public ::testing::TestWithParam<MoveCase> {};

// The smallest overlap is ⌊max(320, H) / 8⌋ rows: a move leaving exactly
// that many rows is found, one row more is not.
TEST_P(StitcherShiftMove, FindsMovesDownToTheSmallestOverlap) {
    const MoveCase c = GetParam();
    // The page is just tall enough for the second frame to end on its last row.
    const TexturedPage page(c.height + c.move, 3);
    EXPECT_EQ(Stitcher::shift(page.frame(0, c.height), page.frame(c.move, c.height), std::nullopt), c.expected);
}

// At height 400 the smallest overlap is 50 rows, so 350 is the largest move found. At 200 the
// floor of 320 applies and asks for 40 rows, which leaves 160. At 1600 it is 200 rows, which
// leaves 1400. A frame of 40 rows needs its full height as overlap, so even a move by one is
// refused, and nine rows can never be enough.
INSTANTIATE_TEST_SUITE_P(Boundaries, StitcherShiftMove,
                         ::testing::Values(MoveCase{400, 1, Shift::by(1)}, MoveCase{400, 173, Shift::by(173)},
                                           MoveCase{400, 350, Shift::by(350)}, MoveCase{400, 351, Shift::none()},
                                           MoveCase{320, 280, Shift::by(280)}, MoveCase{320, 281, Shift::none()},
                                           MoveCase{200, 160, Shift::by(160)}, MoveCase{200, 161, Shift::none()},
                                           MoveCase{1600, 1400, Shift::by(1400)},
                                           MoveCase{1600, 1401, Shift::none()}, MoveCase{40, 0, Shift::same()},
                                           MoveCase{40, 1, Shift::none()}, MoveCase{9, 2, Shift::none()}));

TEST(StitcherShift, TooLittleTextureIsNone) {
    // Only every fourth row has texture: a 40-row overlap samples ten of
    // them at most, fewer than a candidate needs.
    const std::int64_t H = 320, move = 280;
    const TexturedPage page(H + move, 9);
    Rows from = page.frame(0, H), to = page.frame(move, H);
    // Just the later frame gets flat flags, while its signatures stay as they were. So a refusal
    // shows that these flags alone take rows out of the comparison.
    for (std::int64_t r = 0; r < H; ++r) {
        if (r % 4 == 0) continue;
        to.flat[std::size_t(r)] = 1;
    }
    EXPECT_EQ(Stitcher::shift(from, to, std::nullopt), Shift::none());
    // The counter-check: with the flags cleared, the same signatures are found at the same move.
    for (auto& f : to.flat) f = 0;
    EXPECT_EQ(Stitcher::shift(from, to, std::nullopt), Shift::by(move));
}

TEST(StitcherShift, WeakMatchIsNone) {
    // A later frame from an unrelated page matches nowhere.
    const Rows from = TexturedPage(800, 1).frame(0, 400);
    // Size, texture and overlap are all sufficient here, which leaves the poor match as the reason
    // for the refusal.
    const Rows to = TexturedPage(800, 2).frame(100, 400);
    EXPECT_EQ(Stitcher::shift(from, to, std::nullopt), Shift::none());
}

struct HintCase {
    std::optional<int> hint;
    Shift expected;
};

void PrintTo(const HintCase& c, std::ostream* os) {
    *os << "hint " << (c.hint ? std::to_string(*c.hint) : std::string("none"));
}

class StitcherShiftHint : public ::testing::TestWithParam<HintCase> {};

// A page repeating every 100 rows, moved by 120: the shifts 20, 120, 220 and
// 320 all match at zero cost, so the hint decides, then the smaller shift.
TEST_P(StitcherShiftHint, EqualCostsGoToTheHintThenTheSmallerShift) {
    const HintCase c = GetParam();
    // 520 rows are the 400 of a frame plus the move of 120.
    const TexturedPage page(520, 4, 100);
    EXPECT_EQ(Stitcher::shift(page.frame(0, 400), page.frame(120, 400), c.hint), c.expected);
}

// Hint 300 is 80 away from 220 and 20 away from 320, so 320 wins. Hint 70 lies 50 from both 20 and
// 120, and 270 lies 50 from both 220 and 320, so there the smaller shift decides. A hint of 1000
// is far outside the frame and still just picks the nearest candidate.
INSTANTIATE_TEST_SUITE_P(Ties, StitcherShiftHint,
                         ::testing::Values(HintCase{std::nullopt, Shift::by(20)}, HintCase{0, Shift::by(20)},
                                           HintCase{120, Shift::by(120)}, HintCase{130, Shift::by(120)},
                                           HintCase{300, Shift::by(320)}, HintCase{1000, Shift::by(320)},
                                           HintCase{70, Shift::by(20)}, HintCase{270, Shift::by(220)}));

// A lower cost beats a nearer hint: only equal costs are ties. On a page
// repeating every 100 rows, rows 20..119 of the earlier frame are touched
// by one level per cell, still matching, so shift 20 costs more than 120.
TEST(StitcherShift, HintNeverOverridesALowerCost) {
    const TexturedPage page(520, 4, 100);
    Rows from = page.frame(0, 400);
    // Flipping the lowest bit changes a cell by exactly one level, up or down, without overflow.
    // Shift 20 compares rows 20 to 399 of this frame and so meets the changed ones, while shift
    // 120 begins at row 120, behind them.
    for (std::int64_t i = 20 * Stitcher::kCells; i < 120 * Stitcher::kCells; ++i)
        from.signatures[std::size_t(i)] ^= 1;
    const Rows to = page.frame(120, 400);
    // The hint names the costlier shift exactly and still loses.
    EXPECT_EQ(Stitcher::shift(from, to, 20), Shift::by(120));
    EXPECT_EQ(Stitcher::shift(from, to, std::nullopt), Shift::by(120));
    // Shifts 120, 220 and 320 remain tied at zero cost, and among those the hint decides again.
    EXPECT_EQ(Stitcher::shift(from, to, 330), Shift::by(320));
}

// ---- composition ----------------------------------------------------------

namespace {

// Each row of image `tag` encodes the tag and its own row number, so a
// composed row tells exactly which source row landed there.
QImage taggedStrip(int tag, int height, int width = 8) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < height; ++r) {
        // The format holds one 32-bit value per pixel, so a line can be written as QRgb. The
        // colours are opaque, which makes the premultiplied and plain values the same.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        // The row number is split over two bytes because strips have up to 10000 rows. Row 9999
        // becomes green 15 and blue 39, as 39 * 256 + 15 = 9999.
        std::fill(line, line + width, qRgb(tag, r & 0xFF, (r >> 8) & 0xFF));
    }
    return image;
}

// Has to use the same encoding as taggedStrip, or the checks compare unrelated colours.
QRgb taggedPixel(int tag, int row) { return qRgb(tag, row & 0xFF, (row >> 8) & 0xFF); }

}  // namespace

TEST(StitcherCompose, ClipsAtTwentyFourThousandRows) {
    const std::vector<QImage> slices{taggedStrip(2, 10000), taggedStrip(3, 10000), taggedStrip(4, 5000),
                                     taggedStrip(5, 5000)};
    const std::optional<QImage> joined = Stitcher::compose(taggedStrip(1, 800), slices);
    ASSERT_TRUE(joined);
    // The parts add up to 30800 rows. The cut falls inside the third slice, which starts at row
    // 20800 and gives 3200 of its 5000 rows, and the fourth adds nothing.
    ASSERT_EQ(joined->size(), QSize(8, 24000));
    struct Probe {
        int row, tag, sourceRow;
    };
    for (const Probe p : {Probe{0, 1, 0}, Probe{799, 1, 799}, Probe{800, 2, 0}, Probe{10799, 2, 9999},
                          Probe{10800, 3, 0}, Probe{20799, 3, 9999}, Probe{20800, 4, 0},
                          Probe{23999, 4, 3199}}) {
        // Column 7 is the last one, so this also shows that the strips are copied in full width.
        EXPECT_EQ(joined->pixel(7, p.row), taggedPixel(p.tag, p.sourceRow)) << "row " << p.row;
    }
}

TEST(StitcherCompose, NoSlicesCopiesTheFirstFrame) {
    const QImage first = barPage(321, 207, 8);
    const std::optional<QImage> joined = Stitcher::compose(first, {});
    ASSERT_TRUE(joined);
    // Equality includes the pixel format, so the result is brought to the format of the source
    // before comparing.
    EXPECT_EQ(joined->convertToFormat(QImage::Format_ARGB32_Premultiplied), first);
}

TEST(StitcherCompose, StacksSlicesInOrder) {
    const std::optional<QImage> joined =
        Stitcher::compose(taggedStrip(1, 30), {taggedStrip(2, 7), QImage(), taggedStrip(3, 1)});
    ASSERT_TRUE(joined);
    // The empty image in the middle adds no rows and does not fail the call: 30 + 7 + 1 = 38. The
    // probes below sit on both sides of the joints.
    ASSERT_EQ(joined->size(), QSize(8, 38));
    EXPECT_EQ(joined->pixel(0, 29), taggedPixel(1, 29));
    EXPECT_EQ(joined->pixel(0, 30), taggedPixel(2, 0));
    EXPECT_EQ(joined->pixel(0, 36), taggedPixel(2, 6));
    EXPECT_EQ(joined->pixel(0, 37), taggedPixel(3, 0));
}

TEST(StitcherCompose, NothingToDrawIsAbsent) {
    EXPECT_FALSE(Stitcher::compose(QImage(), {}));
}

// ---- self-test ------------------------------------------------------------

// The self-test frames, joined by their found shifts, give back the page
// row for row (outside the toolbar and the scroll-bar column).
TEST(StitcherSelfTest, FramesJoinBackIntoThePage) {
    const QImage page = Stitcher::detail::selfTestPage();
    ASSERT_EQ(page.size(), QSize(640, 3600));
    // The last offset plus the frame height of 800 reaches 3600, the bottom of the page. The
    // offsets differ by uneven amounts, so a constant guess could not pass.
    const std::vector<int> offsets{0, 410, 790, 1230, 1650, 2010, 2440, 2800};
    std::vector<QImage> frames;
    for (std::size_t k = 0; k < offsets.size(); ++k)
        frames.push_back(Stitcher::detail::selfTestFrame(page, offsets[k], k == 0 ? 40 : 100 + 60 * int(k - 1)));

    std::vector<std::int64_t> found;
    std::vector<QImage> slices;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const Shift s = Stitcher::shift(*Stitcher::rows(frames[k - 1]), *Stitcher::rows(frames[k]), std::nullopt);
        // rows holds a usable count just for a move, so the test stops before a same or none
        // result is used to cut a slice.
        ASSERT_TRUE(s.isBy()) << "frame " << k << ": " << s;
        found.push_back(s.rows);
        // After a move by s rows, the new content is the bottom s rows of the later frame. For 410
        // the slice begins at row 390.
        slices.push_back(frames[k].copy(0, 800 - int(s.rows), 640, int(s.rows)));
    }
    // These are the differences between neighbouring offsets, such as 790 - 410 = 380.
    EXPECT_EQ(found, (std::vector<std::int64_t>{410, 380, 440, 420, 360, 430, 360}));

    const std::optional<QImage> joined = Stitcher::compose(frames[0], slices);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->size(), page.size());
    // Saved for a person to look at. Whether the save works has no effect on the test.
    joined->save(QString::fromStdString((pelmar::test::outputDir() / "stitch-joined.png").string()));
    int wrongRows = 0;
    // Skips the 56 toolbar rows at the top and the last ten columns, where the frames show more
    // than the page.
    for (int y = 56; y < 3600; ++y)
        for (int x = 0; x < 630; ++x)
            if (joined->pixel(x, y) != page.pixel(x, y)) {
                ++wrongRows;
                // One wrong pixel is enough to count a row, so the total is a number of rows and
                // not of pixels.
                break;
            }
    EXPECT_EQ(wrongRows, 0);

    // A joiner one row off would leave seams the comparison above sees.
    slices[3] = frames[4].copy(0, 800 - 421, 640, 421);
    // The real move for this slice is 420. With 421 it repeats a row that is already there, and
    // what follows lands one row too low. The mismatch shows that the comparison can tell such an
    // error.
    const QImage offByOne = *Stitcher::compose(frames[0], slices);
    EXPECT_NE(offByOne.copy(0, 56, 630, 3544), page.copy(0, 56, 630, 3544));
}

TEST(StitcherSelfTest, PassesAndPrintsItsLine) {
    ::testing::internal::CaptureStdout();
    const bool passed = Stitcher::selfTest();
    // The captured text is fetched before the first check, so that messages about a failure reach
    // the real output again.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed);
    EXPECT_EQ(out,
              "stitch ok: 8 frames, shifts [410, 380, 440, 420, 360, 430, 360], joined 640x3600, page covered "
              "3600\n");
}

// The developer mode runs without a display and exits 0.
TEST(StitcherSelfTest, BinaryRunsStitchTestWithoutDisplay) {
    const char* binary = std::getenv("PELMAR_BINARY");
    // Unset and empty are both refused here, with a message that says what to set.
    ASSERT_TRUE(binary && *binary) << "PELMAR_BINARY must name the built pelmar binary";
    QProcess process;
    // Starts from the current environment and removes just the two display variables, so other
    // settings the program may need to start stay in place.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(QString::fromLocal8Bit(binary), {"--stitch-test"});
    ASSERT_TRUE(process.waitForStarted(30000));
    ASSERT_TRUE(process.waitForFinished(120000)) << "pelmar --stitch-test did not finish";
    // Checked apart from the exit code, because after a crash that code has no meaning.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The same line as in the test above, here through the real program, so a change to its
    // wording has to be made in both places.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(),
              "stitch ok: 8 frames, shifts [410, 380, 440, 420, 360, 430, 360], joined 640x3600, page covered "
              "3600\n");
}
