/*
 * Draws marks into in-memory images and checks the result twice: against a stored golden picture
 * and against sizes worked out from the geometry. The helpers build the canvases, run the renderer
 * and reduce an image to spans of columns or rows, which the tests compare with formulas for arrow
 * heads, discs, text lines and blur blocks. Font expectations come from a separately built font
 * measured on a 96 dpi probe image. The last two tests cover the selection overlay and the
 * measured bounds of text.
 */
#include "Golden.h"

#include "annotate/MarkFixture.h"
#include "annotate/core/Mark.h"
#include "annotate/core/MarkRenderer.h"
#include "design/core/Theme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::mark;
using pelmar::test::expectMatchesGolden;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The fill is needed because a new QImage holds uninitialised pixels.
QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A smooth but everywhere-different opaque picture, small as PNG.
QImage pattern(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb((x * 5) % 256, (y * 3) % 256, ((x + y) * 2) % 256));
    return image;
}

// `base` is taken by value, so a test can pass one picture as both base and source and the source
// keeps its unmarked pixels.
QImage drawn(const QList<Mark>& marks, QImage base, const QImage& source) {
    QPainter painter(&base);
    MarkRenderer::render(marks, painter, source);
    return base;
}

// Passes a null source, so blur tests use the other overload.
QImage drawn(const QList<Mark>& marks, QSize size) { return drawn(marks, blank(size), QImage()); }

// First and last column of `row` whose alpha passes half.
std::pair<int, int> opaqueSpan(const QImage& image, int row) {
    // Stays -1 when no pixel qualifies, so callers can tell an empty row from column 0. Gaps
    // inside the span are ignored.
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, row)) > 127) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// First and last row holding a pixel that passes `test`.
template <typename Test>
std::pair<int, int> rowsWhere(const QImage& image, Test test) {
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixel(x, y))) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

// The system font at an exact whole pixel size, built apart from the code under test.
QFont referenceFont(int pixelSize) {
    // Without hinting, glyph sizes scale in proportion, which lets the counter test derive a 37.44
    // pixel glyph from one at 100. setPixelSize takes whole numbers only.
    QFont f(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    f.setWeight(QFont::DemiBold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setPixelSize(pixelSize);
    return f;
}

// 3780 dots per metre times 0.0254 is about 96 dpi. Metrics taken on this image do not depend on
// the screen running the test.
QImage probe96() {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    return image;
}

TEST(MarkRenderer, ArrowHeadsFollowTheWidth) {
    for (double w : {2.0, 12.0}) {
        // Width 2 gives 6.4 and is raised to 11; width 12 gives 38.4. The two widths cover both
        // branches.
        const double length = std::max(11.0, 3.2 * w);
        EXPECT_DOUBLE_EQ(MarkRenderer::arrowHeadLength(w), length);
        const QImage out = drawn({mark(Mark::Kind::arrow, {20, 60}, {180, 60}, w)}, {200, 120});
        expectMatchesGolden(out, QStringLiteral("arrow-w%1").arg(w));
        // A row through the head above the shaft: from the head's back edge to its flank.
        const int row = int(60 - w / 2 - 2.5);
        // Distance from the shaft's axis to the row's pixel centres. For width 2 the row is 56 and
        // the offset 3.5; for width 12 they are 51 and 8.5, both clear of the shaft.
        const double offset = 60 - (row + 0.5);
        const double lean = 0.18 * kPi;  // 32.4 degrees
        const auto [first, last] = opaqueSpan(out, row);
        // Column n covers n to n + 1, so 0.5 gives its centre. For width 2 the back edge is near
        // 180 - 11 * 0.844 = 170.7 and the flank near 180 - 3.5 / 0.635 = 174.5.
        EXPECT_NEAR(first + 0.5, 180 - length * std::cos(lean), 1.0) << w;
        EXPECT_NEAR(last + 0.5, 180 - offset / std::tan(lean), 1.0) << w;
        EXPECT_NEAR(opaqueSpan(out, 60).first, 20 - w / 2, 1.0) << "round cap at the tail";
        EXPECT_LE(opaqueSpan(out, 60).second, 180);
    }
    EXPECT_DOUBLE_EQ(MarkRenderer::arrowHeadLength(12), 38.4);
}

TEST(MarkRenderer, ZeroLengthArrowPointsRight) {
    const QImage out = drawn({mark(Mark::Kind::arrow, {100, 60}, {100, 60}, 2)}, {200, 120});
    expectMatchesGolden(out, QStringLiteral("arrow-zero"));
    // The shaft is 2 wide, so a round cap at x 100 may reach 101; nothing may be painted beyond
    // that.
    for (int y = 0; y < out.height(); ++y)
        for (int x = 102; x < out.width(); ++x) ASSERT_EQ(qAlpha(out.pixel(x, y)), 0) << x << "," << y;
    // The shaft ends 0.85 of the head's length behind the tip, and its cap adds half the width:
    // 100 - 9.35 - 1 = 89.65.
    EXPECT_NEAR(opaqueSpan(out, 60).first, 100 - 0.85 * 11 - 1, 1.0) << "shaft to the left";
    const auto [first, last] = opaqueSpan(out, 57);  // head only
    EXPECT_GE(first, 89);
    EXPECT_LE(last, 99);
}

TEST(MarkRenderer, CounterDiscAndLabel) {
    // Width 2 gives 13, not the 5.2 that the ratio 31.2 / 12 would yield, so the radius is not
    // simply proportional for thin marks.
    EXPECT_DOUBLE_EQ(MarkRenderer::counterRadius(12), 31.2);
    EXPECT_DOUBLE_EQ(MarkRenderer::counterLabelSize(12), 31.2 * 1.2);
    EXPECT_DOUBLE_EQ(MarkRenderer::counterRadius(2), 13);

    const QImage plain = drawn({mark(Mark::Kind::counter, {80, 80}, {}, 12, Qt::blue)}, {160, 160});
    expectMatchesGolden(plain, QStringLiteral("counter-empty"));
    // Summing alpha counts edge pixels by their coverage, so the total approximates the true area,
    // about 3058 pixels, within 1%.
    double area = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb p = plain.pixel(x, y);
            area += qAlpha(p) / 255.0;
            // The disc is pure blue, so any red must come from a white label.
            ASSERT_EQ(qRed(p), 0) << "a plain disc has no label";
        }
    EXPECT_NEAR(area, kPi * 31.2 * 31.2, 0.01 * kPi * 31.2 * 31.2);

    const QImage labelled = drawn({mark(Mark::Kind::counter, {80, 80}, {}, 12, Qt::blue, "8")}, {160, 160});
    expectMatchesGolden(labelled, QStringLiteral("counter-8"));
    // The white glyph's height at 37.44 pixels, scaled from the same glyph at 100.
    const QImage probe = probe96();
    const double expected = QFontMetricsF(referenceFont(100), &probe).tightBoundingRect("8").height() * 0.3744;
    const auto [top, bottom] = rowsWhere(labelled, [](QRgb p) { return qRed(p) > 127; });
    // Without a glyph both rows are -1 and the height below would come out as 1.
    ASSERT_GE(top, 0);
    EXPECT_NEAR(bottom - top + 1, expected, 1.5);
    // Row n covers n to n + 1, so the glyph's middle is half of top plus bottom + 1.
    EXPECT_NEAR((top + bottom + 1) / 2.0, 80, 2.5) << "centred on the disc";
}

TEST(MarkRenderer, TextLineMiddleOnTheAnchor) {
    EXPECT_DOUBLE_EQ(MarkRenderer::textSize(4), 16);
    const QImage out = drawn({mark(Mark::Kind::text, {100, 100}, {}, 4, Qt::black, "X")}, {200, 200});
    expectMatchesGolden(out, QStringLiteral("text"));
    const QImage probe = probe96();
    const QFontMetricsF metrics(referenceFont(16), &probe);
    // The line box is centred on y 100 and the baseline lies one ascent below its top. With an
    // ascent of 15 and a descent of 4 it would be 100 - 9.5 + 15 = 105.5.
    const double baseline = 100 - (metrics.ascent() + metrics.descent()) / 2 + metrics.ascent();
    const auto [top, bottom] = rowsWhere(out, [](QRgb p) { return qAlpha(p) > 127; });
    EXPECT_NEAR(bottom + 1, baseline, 1.0);
    EXPECT_NEAR(top, baseline - metrics.capHeight(), 1.0);
    // Starts at the image width so that any real column is smaller; rows without opaque pixels are
    // skipped, as their -1 would win the minimum.
    int left = out.width();
    for (int y = top; y <= bottom; ++y)
        if (const int first = opaqueSpan(out, y).first; first >= 0) left = std::min(left, first);
    EXPECT_NEAR(left, 100 + metrics.leftBearing(u'X'), 1.0) << "from the left edge";

    const QImage lines = drawn({mark(Mark::Kind::text, {10, 30}, {}, 6, QColor(0x6EA8FE), "Two lines\nof text")},
                               {220, 110});
    expectMatchesGolden(lines, QStringLiteral("text-lines"));
    // Empty text paints nothing, although its bounds still have a minimum width, as TextIsMeasured
    // checks.
    EXPECT_TRUE(drawn({mark(Mark::Kind::text, {10, 30}, {}, 6, Qt::black, "")}, {50, 50}) == blank({50, 50}));
}

TEST(MarkRenderer, StrokedKinds) {
    Mark pen = mark(Mark::Kind::pen, {}, {}, 5, QColor(0xF2CC4B));
    pen.points = {{20, 100}, {50, 30}, {80, 90}, {110, 20}, {150, 70}};
    // The ellipse runs from its right corner to its left one, so the golden also covers corners
    // given in reverse.
    const QList<Mark> marks{mark(Mark::Kind::rect, {170, 20}, {250, 100}, 6, QColor(0x7DB394)),
                            mark(Mark::Kind::ellipse, {350, 20}, {270, 100}, 3, QColor(0x6EA8FE)), pen};
    expectMatchesGolden(drawn(marks, {370, 120}), QStringLiteral("strokes"));

    Mark dot = pen;
    dot.points = {{30, 30}};
    EXPECT_TRUE(drawn({dot}, {60, 60}) == blank({60, 60})) << "one point draws nothing";
}

TEST(MarkRenderer, BlurBlocksGrowWithTheArea) {
    // Both sizes fit an eighth of the shorter side with a minimum of 6: 40 / 8 = 5 is raised to 6,
    // and 300 / 8 = 37.5 is kept as a fraction.
    EXPECT_EQ(MarkRenderer::pixelBlock({40, 200}), 6);
    EXPECT_EQ(MarkRenderer::pixelBlock({400, 300}), 37.5);

    const QImage small = pattern({100, 260});
    // The corners are reversed: the area is x 30 to 70 and y 30 to 230, and `at` counts from its
    // top left.
    const QImage a = drawn({mark(Mark::Kind::blur, {70, 230}, {30, 30}, 4)}, small, small);
    expectMatchesGolden(a, QStringLiteral("blur-40x200"));
    const auto at = [&](int x, int y) { return a.pixel(30 + x, 30 + y); };
    double red = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(at(x, y), at(0, 0));
            red += qRed(small.pixel(30 + x, 30 + y));
        }
    // A block shows the mean of the source pixels it covers; half a level of tolerance allows for
    // rounding.
    EXPECT_NEAR(qRed(at(0, 0)), red / 36, 0.5);
    EXPECT_NE(at(6, 0), at(5, 0));
    EXPECT_NE(at(0, 6), at(0, 5));
    EXPECT_EQ(at(36, 0), at(39, 0)) << "the last block is 4 wide";
    // Columns 29 and 70 are the first ones outside the area on either side and must keep the
    // source's pixels.
    EXPECT_EQ(a.pixel(29, 40), small.pixel(29, 40));
    EXPECT_EQ(a.pixel(70, 40), small.pixel(70, 40));

    const QImage large = pattern({420, 320});
    const QImage b = drawn({mark(Mark::Kind::blur, {10, 10}, {410, 310}, 4)}, large, large);
    expectMatchesGolden(b.copy(0, 0, 130, 130), QStringLiteral("blur-400x300"));
    const auto bt = [&](int x, int y) { return b.pixel(10 + x, 10 + y); };
    // Blocks of 37.5: pixels whose centres share a block, 37 then 38 wide.
    EXPECT_EQ(bt(36, 0), bt(0, 0));
    // The centre of pixel 36 is 36.5, inside the first block; that of pixel 37 is 37.5, which
    // already belongs to the second. The second ends at 75, so it holds pixels 37 to 74.
    EXPECT_NE(bt(37, 0), bt(36, 0));
    EXPECT_EQ(bt(74, 0), bt(37, 0));
    EXPECT_NE(bt(75, 0), bt(74, 0));
    double green = 0;
    for (int y = 37; y <= 74; ++y)
        for (int x = 37; x <= 74; ++x) green += qGreen(large.pixel(10 + x, 10 + y));
    EXPECT_NEAR(qGreen(bt(50, 50)), green / (38 * 38), 0.5);
}

TEST(MarkRenderer, BlurAreasThatDrawNothingOrAreCut) {
    const QImage source = pattern({100, 100});
    // Two areas are only 2 pixels high or wide, and two lie wholly outside the image.
    for (const auto& [from, to] : {std::pair<QPointF, QPointF>{{10, 10}, {60, 12}},
                                   {{10, 10}, {12, 60}},
                                   {{-80, -80}, {-10, -10}},
                                   {{120, 20}, {190, 90}}})
        EXPECT_TRUE(drawn({mark(Mark::Kind::blur, from, to, 4)}, source, source) == source)
            << from.x() << "," << from.y() << " to " << to.x() << "," << to.y();

    const QImage cut = drawn({mark(Mark::Kind::blur, {-50, -30}, {50, 40}, 4)}, source, source);
    expectMatchesGolden(cut, QStringLiteral("blur-cut"));
    double blue = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) blue += qBlue(source.pixel(x, y));
    // The grid starts at the visible corner. Blocks of 6 counted from x -50 would instead put an
    // edge at x 4 and change this mean.
    EXPECT_NEAR(qBlue(cut.pixel(0, 0)), blue / 36, 0.5) << "pixellated from the image's edge";
    EXPECT_EQ(cut.pixel(50, 10), source.pixel(50, 10));
    EXPECT_EQ(cut.pixel(10, 40), source.pixel(10, 40));
}

TEST(MarkRenderer, BlurReadsTheUnmarkedSource) {
    const QImage source = pattern({120, 120});
    // Order matters: the blur follows the frame it must hide and precedes the arrow that must stay
    // visible.
    const QList<Mark> marks{mark(Mark::Kind::rect, {10, 10}, {110, 110}, 30, Qt::red),
                            mark(Mark::Kind::blur, {0, 0}, {120, 120}, 4),
                            mark(Mark::Kind::arrow, {10, 110}, {110, 10}, 4, Qt::blue)};
    const QImage out = drawn(marks, source, source);
    expectMatchesGolden(out, QStringLiteral("blur-over-marks"));
    // The block at (15, 0)-(30, 15) lay under the red frame: it shows the source's mean.
    double red = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 15; x < 30; ++x) red += qRed(source.pixel(x, y));
    // The source's red here runs from 75 to 145 with a mean of 110. Reading the painted canvas
    // would give about 255 from the frame.
    EXPECT_NEAR(qRed(out.pixel(20, 5)), red / 225, 0.5);
    EXPECT_EQ(qBlue(out.pixel(60, 60)), 255) << "a later mark draws over the blur";
}

TEST(MarkSelection, SizesDividedByTheScale) {
    QImage out = blank({200, 200});
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(2, 2);  // one image pixel is two screen pixels
        mark(Mark::Kind::rect, {20, 20}, {60, 50}, 2).drawSelection(painter, 2);
    }
    expectMatchesGolden(out, QStringLiteral("selection-scale2"));
    const QRgb accent = Theme::accent().rgba(), white = qRgb(255, 255, 255);
    // The handle on `from` (40, 40 on screen): 7 screen pixels of white in a 1-pixel accent rim.
    EXPECT_EQ(out.pixel(36, 40), accent);
    // A square 7 wide around 40 runs from 36.5 to 43.5. Its rim is centred on those edges and
    // fills pixels 36 and 43, leaving six white ones between.
    for (int x = 37; x <= 42; ++x) EXPECT_EQ(out.pixel(x, 40), white) << x;
    EXPECT_EQ(out.pixel(43, 40), accent);
    EXPECT_EQ(qAlpha(out.pixel(44, 40)), 0);
    // The frame: bounds (14, 14)-(66, 64), a line 1 screen pixel wide astride x 28.
    EXPECT_NEAR(qAlpha(out.pixel(27, 60)) + qAlpha(out.pixel(28, 60)), 255, 12);
    // Dashes of 4 on and 3 off along the top edge, from its left end.
    std::vector<int> runs;
    // Assumes a dash at the first pixel, so even entries are dashes and odd ones gaps. A blank
    // start would record a run of 0 and fail.
    bool on = true;
    int length = 0;
    for (int x = 28; x < 100; ++x) {
        // The line straddles y 28 and covers about half of rows 27 and 28, so neither alone is a
        // reliable test; their alphas are added.
        const bool painted = qAlpha(out.pixel(x, 27)) + qAlpha(out.pixel(x, 28)) > 127;
        if (painted == on) {
            ++length;
        } else {
            runs.push_back(length);
            on = painted;
            length = 1;
        }
    }
    // Guards the indexing below. The run still open at the end of the scan is not recorded, as it
    // may be cut short.
    ASSERT_GE(runs.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(runs[i], i % 2 ? 3 : 4) << i;

    for (Mark::Kind kind : {Mark::Kind::pen, Mark::Kind::text, Mark::Kind::counter}) {
        QImage frameOnly = blank({200, 200});
        Mark m = mark(kind, {60, 60}, {90, 90}, 2, Qt::red, "7");
        m.points = {{60, 60}, {80, 70}};
        QPainter painter(&frameOnly);
        m.drawSelection(painter, 1);
        // The painter is still in scope here, so it is ended by hand before the pixels are read.
        painter.end();
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_NE(frameOnly.pixel(x, y), white) << rawValue(kind).toStdString() << " shows a handle";
    }
}

TEST(MarkBounds, TextIsMeasured) {
    const QImage probe = probe96();
    struct Case {
        double width;
        QString text;
        int pixelSize;
        int lines;
    };
    // The expected font size is four times the width, but at least 16: width 8 gives 32, while
    // width 2 gives 16 rather than 8.
    for (const Case& c : {Case{4, "Hello", 16, 1}, Case{6, "Hi", 24, 1}, Case{8, "", 32, 1},
                          Case{2, "two\nlonger line", 16, 2}}) {
        Mark m = mark(Mark::Kind::text, {100, 100}, {}, c.width, Qt::black, c.text);
        const QFontMetricsF metrics(referenceFont(c.pixelSize), &probe);
        const double hX = metrics.ascent() + metrics.descent();
        double tw = 0;
        // Splitting empty text yields one empty line, so `tw` stays 0 and the minimum width of 8
        // applies: 8 + 2 * 8 = 24 for that case.
        for (const QString& line : c.text.split('\n')) tw = std::max(tw, metrics.horizontalAdvance(line));
        const double margin = std::max(6.0, c.width);
        const QRectF b = m.bounds();
        EXPECT_NEAR(b.left(), 100 - margin, 1e-3) << c.text.toStdString();
        // Half of one line lies above the anchor whatever the line count, so further lines extend
        // the box downwards only.
        EXPECT_NEAR(b.top(), 100 - hX / 2 - margin, 1e-3) << c.text.toStdString();
        EXPECT_NEAR(b.width(), std::max(tw, 8.0) + 2 * margin, 1e-3) << c.text.toStdString();
        EXPECT_NEAR(b.height(), c.lines * hX + 2 * margin, 1e-3) << c.text.toStdString();
    }
}

}  // namespace
