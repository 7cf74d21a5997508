/*
 * Checks how the backdrop sizes its canvas, places and rounds the image, casts the shadow and
 * picks colours, and how the Gaussian blur spreads an edge. Expected values are written out or
 * computed from a formula, so no stored pictures are needed. with() builds the settings and
 * filled() supplies plain images; the results of canvasSize(), draw() and render() are then
 * compared by size, rectangle or pixel. Several tests set the shadow or the corner radius to 0
 * first, so that one effect is measured at a time.
 */
#include "annotate/core/Backdrop.h"
#include "annotate/core/GaussianBlur.h"
#include "design/core/Theme.h"

#include <QPainter>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// The preset stays empty when presetNamed() does not know the name, which makes the backdrop
// inactive, so a misspelt name shows up as an unframed result.
Backdrop with(const char* preset, double padding, Backdrop::Ratio ratio = Backdrop::Ratio::automatic) {
    Backdrop b;
    b.preset = Backdrop::presetNamed(QString::fromLatin1(preset));
    b.padding = padding;
    b.ratio = ratio;
    return b;
}

struct SizeCase {
    QSize image;
    double padding;
    Backdrop::Ratio ratio;
    QSize expected;
};

TEST(BackdropCanvas, SizesForEveryRatio) {
    using R = Backdrop::Ratio;
    // The pad is the longer side times the padding, rounded, and is added on all four sides; the
    // ratio then grows one dimension and shrinks neither. For 800 x 400 at 0.1 the pad is 80,
    // giving 960 x 560. Square needs a height of 960, classic 960 / (4/3) = 720, and social a
    // width of 560 x 1.91 = 1069.6, rounded to 1070.
    const SizeCase cases[] = {
        {{800, 400}, 0.1, R::automatic, {960, 560}},
        {{800, 400}, 0.1, R::wide, {996, 560}},  // 995.56
        {{800, 400}, 0.1, R::classic, {960, 720}},
        {{800, 400}, 0.1, R::square, {960, 960}},
        {{800, 400}, 0.1, R::social, {1070, 560}},
        {{1440, 900}, 0.08, R::automatic, {1670, 1130}},  // pad 115.2 -> 115
        {{1440, 900}, 0.08, R::wide, {2009, 1130}},
        {{1440, 900}, 0.08, R::classic, {1670, 1253}},
        {{1440, 900}, 0.08, R::square, {1670, 1670}},
        {{1440, 900}, 0.08, R::social, {2158, 1130}},
        {{100, 60}, 0.125, R::automatic, {126, 86}},  // 12.5 rounds away from zero
        {{101, 50}, 0.05, R::wide, {111, 62}},        // too wide: the height grows, 62.44
        {{800, 400}, 0, R::automatic, {800, 400}},
        {{800, 400}, 0, R::square, {800, 800}},       // a ratio still applies
        {{900, 1600}, 0, R::wide, {2844, 1600}},      // 2844.44
    };
    for (const SizeCase& c : cases) {
        const Backdrop b = with("Ember", c.padding, c.ratio);
        EXPECT_EQ(b.canvasSize(c.image), c.expected)
            << c.image.width() << "x" << c.image.height() << " " << rawValue(c.ratio).toStdString();
    }
}

TEST(BackdropCanvas, InactiveKeepsTheImageSize) {
    // None is a listed preset, yet it switches off the padding and the ratio as well; on an active
    // preset these settings would give 1120 x 1120.
    Backdrop none = with("None", 0.2, Backdrop::Ratio::square);
    EXPECT_FALSE(none.isActive());
    EXPECT_EQ(none.canvasSize({800, 400}), QSize(800, 400));
    none.preset.reset();
    EXPECT_EQ(none.canvasSize({800, 400}), QSize(800, 400));
}

TEST(BackdropPresets, NamesOrderAndColours) {
    const std::pair<const char*, std::vector<const char*>> expected[] = {
        {"None", {}},
        {"Sage gradient", {"#A9D3BC", "#3E6B52"}},
        {"Dusk", {"#6A5AE0", "#C86DD7"}},
        {"Ember", {"#FF8A3D", "#E0455E"}},
        {"Ocean", {"#2E86DE", "#6C5CE7"}},
        {"Apricot", {"#F7D9A0", "#E8A87C"}},
        {"Blush", {"#FFD3E0", "#C9A7FF"}},
        {"Night", {"#2A2F3A", "#0F1115"}},
        {"Sand", {"#C9B8A6"}},
        {"White", {"#F2F2EF"}},
        {"Slate", {"#2A2E35"}},
        {"Sage", {"#7DB394"}},
        {"Mint", {"#BFE6D6"}},
        {"Violet", {"#8F6BE8"}},
        {"Coral", {"#E8705A"}},
        {"Blue", {"#5B7BE8"}},
        {"Peach", {"#F2C79A"}},
        {"Black", {"#151515"}},
        {"Lilac", {"#E2C8F2"}},
    };
    const QList<Backdrop::Preset>& presets = Backdrop::presets();
    // Fatal, because the loop indexes the expected table by the list's own size, and a longer list
    // would read past its end.
    ASSERT_EQ(presets.size(), 19);
    QSet<QString> names;
    for (qsizetype i = 0; i < presets.size(); ++i) {
        const Backdrop::Preset& p = presets[i];
        const auto& [name, colours] = expected[i];
        EXPECT_EQ(p.name, QString::fromLatin1(name));
        names.insert(p.name);
        ASSERT_EQ(p.colors.size(), qsizetype(colours.size())) << name;
        for (std::size_t c = 0; c < colours.size(); ++c) {
            EXPECT_EQ(p.colors[qsizetype(c)].name(QColor::HexRgb).toUpper(), QString::fromLatin1(colours[c])) << name;
            EXPECT_EQ(p.colors[qsizetype(c)].alpha(), 255);
        }
        EXPECT_EQ(p.angle, colours.size() == 2 ? 115 : 0) << name;
    }
    EXPECT_EQ(names.size(), 19);
    EXPECT_EQ(Backdrop::presetNamed(u"Ember"), presets[3]);
    // Auto is the name extracted() gives to the colour it takes from an image, not a listed
    // preset. The lookup is also case-sensitive.
    EXPECT_EQ(Backdrop::presetNamed(u"Auto"), std::nullopt);
    EXPECT_EQ(Backdrop::presetNamed(u"ember"), std::nullopt);
}

TEST(BackdropRatio, RawStringsAreExact) {
    const std::pair<const char*, Backdrop::Ratio> known[] = {
        {"Auto", Backdrop::Ratio::automatic}, {"16:9", Backdrop::Ratio::wide},
        {"4:3", Backdrop::Ratio::classic},    {"1:1", Backdrop::Ratio::square},
        {"1.91:1", Backdrop::Ratio::social}};
    std::size_t i = 0;
    for (const auto& [raw, ratio] : known) {
        EXPECT_EQ(backdropRatio(QString::fromLatin1(raw)), ratio);
        EXPECT_EQ(rawValue(ratio), QString::fromLatin1(raw));
        EXPECT_EQ(kAllRatios[i++], ratio);
    }
    for (const char* other : {"auto", "16:9 ", "16/9", "", "1.9:1"})
        EXPECT_EQ(backdropRatio(QString::fromLatin1(other)), std::nullopt) << '"' << other << '"';
    EXPECT_EQ(ratioTarget(Backdrop::Ratio::automatic), std::nullopt);
    EXPECT_DOUBLE_EQ(*ratioTarget(Backdrop::Ratio::wide), 1.7777777777777777);
    EXPECT_DOUBLE_EQ(*ratioTarget(Backdrop::Ratio::social), 1.91);
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

TEST(BackdropDraw, FitsAndCentresTheImage) {
    QImage target = filled({1000, 1000}, Qt::transparent);
    QPainter painter(&target);
    const QImage image = filled({800, 400}, Qt::blue);
    // A default backdrop is inactive and just fits the image: the scale 1000 / 800 = 1.25 gives
    // 1000 x 500, with (1000 - 500) / 2 = 250 above.
    EXPECT_EQ(Backdrop{}.draw(image, painter, {0, 0, 1000, 1000}), QRectF(0, 250, 1000, 500));

    Backdrop active = with("Sage", 0.1);
    EXPECT_EQ(active.draw(image, painter, {0, 0, 960, 560}), QRectF(80, 80, 800, 400));
    painter.end();
    for (QPoint corner : {QPoint(0, 0), QPoint(959, 0), QPoint(0, 559), QPoint(959, 559)})
        EXPECT_EQ(target.pixel(corner), QColor(0x7DB394).rgba());
}

TEST(BackdropRender, KeepsTheImageOnItsPixels) {
    QImage image = filled({800, 400}, Qt::blue);
    image.setPixel(0, 399, qRgb(255, 0, 0));  // the image's bottom-left pixel
    Backdrop b = with("Sage", 0.1);
    b.cornerRadius = 0;
    b.shadow = 0;
    const QImage out = b.render(image);
    ASSERT_EQ(out.size(), QSize(960, 560));
    // (80, 80) counted from the bottom-left corner.
    EXPECT_EQ(out.pixel(80, 479), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(81, 479), qRgb(0, 0, 255));
    EXPECT_EQ(out.pixel(79, 479), QColor(0x7DB394).rgba());

    // An odd growth from a ratio would centre the image between pixels.
    b.ratio = Backdrop::Ratio::wide;
    QImage noisy(801, 400, QImage::Format_ARGB32_Premultiplied);
    // Neighbouring pixels differ, so a half-pixel shift or any blending would change the values
    // compared below.
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x) noisy.setPixel(x, y, qRgb((x * 37) % 256, (y * 91) % 256, (x ^ y) % 256));
    const QImage framed = b.render(noisy);
    ASSERT_EQ(framed.size(), QSize(996, 560));  // 961 x 560 grown to 16:9: 97.5 px each side
    // The 97.5 goes down to a whole 97 on the left, which leaves 98 on the right.
    EXPECT_EQ(framed.copy(97, 80, 801, 400), noisy) << "every pixel of the screenshot kept";

    EXPECT_EQ(Backdrop{}.render(noisy), noisy) << "inactive: the input itself";
}

TEST(BackdropRender, EmberCornersAt115Degrees) {
    const QImage out = with("Ember", 0.1).render(filled({800, 400}, Qt::white));
    // In y-down drawing the first colour lands at the bottom right.
    EXPECT_LE(channelDistance(out.pixel(0, 0), qRgb(0xE0, 0x45, 0x5E)), 1);
    EXPECT_LE(channelDistance(out.pixel(out.width() - 1, out.height() - 1), qRgb(0xFF, 0x8A, 0x3D)), 1);
}

// Corner pixels inside the arc (by a margin) are image, outside it backdrop.
void expectCornerRadius(QSize size, double radius) {
    Backdrop b = with("White", 0.1);
    b.shadow = 0;
    const QImage out = b.render(filled(size, Qt::black));
    const int pad = int(std::round(std::max(size.width(), size.height()) * 0.1));
    int inside = 0, outside = 0;
    for (int y = 0; y < int(radius) + 2; ++y)
        for (int x = 0; x < int(radius) + 2; ++x) {
            // Distance from the pixel's centre to the centre of the arc, which lies radius pixels
            // in from both edges.
            const double d = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
            const QRgb p = out.pixel(pad + x, pad + y);
            // Beyond the arc's centre in either direction the edge is straight, so the pixel is
            // image whatever its distance. Pixels within 0.75 of the arc may be blended and are
            // skipped. With radius 18, (0, 0) has d = 24.7 and must be backdrop, while (5, 5) has
            // d = 17.7 and is left out.
            if (x + 0.5 > radius || y + 0.5 > radius || d < radius - 0.75) {
                EXPECT_EQ(p, qRgb(0, 0, 0)) << x << "," << y;
                ++inside;
            } else if (d > radius + 0.75) {
                EXPECT_EQ(p, QColor(0xF2F2EF).rgba()) << x << "," << y;
                ++outside;
            }
        }
    // Guards against a loop that skipped nearly everything and so proved nothing.
    EXPECT_GT(outside, 40);
    EXPECT_GT(inside, 200);
}

TEST(BackdropRender, CornerRadiusFollowsTheLongerSide) {
    expectCornerRadius({1000, 600}, 18);
    expectCornerRadius({600, 1000}, 18);
}

// How much the shadow darkens the white backdrop at (x, y).
double darkening(const QImage& out, int x, int y) { return 1.0 - qRed(out.pixel(x, y)) / double(0xF2); }

// The same straight below the middle of the image's bottom edge, `d` pixels down.
double shadowAlpha(const QImage& out, QRect image, int d) {
    // QRect::bottom() is the last row inside the image, so + 1 makes d = 0 the first row outside
    // it.
    return darkening(out, image.center().x(), image.bottom() + 1 + d);
}

// Share of a normal distribution below x. A hard edge blurred by a Gaussian follows this curve,
// with 0.5 at the edge itself.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(BackdropRender, ShadowScalesWithItsStrength) {
    Backdrop b = with("White", 0.25);
    b.cornerRadius = 0;
    const QImage image = filled({800, 400}, Qt::black);
    const QRect at(200, 200, 800, 400);  // pad 200

    b.shadow = 0;
    const QImage none = b.render(image);
    for (int y = 0; y < none.height(); y += 7)
        for (int x = 0; x < none.width(); x += 7)
            if (!at.contains(x, y)) {
                ASSERT_EQ(none.pixel(x, y), QColor(0xF2F2EF).rgba()) << x << "," << y;
            }

    b.shadow = 1;
    const QImage full = b.render(image);
    b.shadow = 0.5;
    const QImage half = b.render(image);
    // u = 200: offset 44 down, sigma 55, alpha 0.32; half: 22, 27.5, 0.16.
    for (int d : {0, 10, 30, 60, 100, 150}) {
        // A black shadow darkens by its alpha, and this far from the corners only the bottom edge
        // matters. For d = 0 this is 0.32 x cdf(43.5 / 55) = 0.32 x 0.786 = 0.251; for d = 60 it
        // is 0.32 x cdf(-0.3) = 0.122.
        const double expected = 0.32 * normalCdf((44 - (d + 0.5)) / 55);
        EXPECT_NEAR(shadowAlpha(full, at, d), expected, 0.012) << d;
        // Half strength halves offset, blur and alpha together, so half the distance lies at the
        // same point of the curve with half the darkness.
        EXPECT_NEAR(2 * shadowAlpha(half, at, d / 2), shadowAlpha(full, at, d), 0.02) << d;
    }
    EXPECT_GT(darkening(full, 600, at.bottom() + 41), 4 * darkening(full, 600, at.top() - 41)) << "cast downward";
}

TEST(BackdropDraw, HugeRectanglesCostOnlyWhatShows) {
    // The editor's top zoom: the picture is far larger than the device.
    QImage target = filled({400, 300}, Qt::transparent);
    QPainter painter(&target);
    const QImage image = filled({1000, 500}, Qt::black);
    // The pad is 100, so the canvas is 1200 x 700, and 40 times that is the 48000 x 28000
    // rectangle passed to draw().
    Backdrop b = with("White", 0.1);
    // Scale 40: the image spans 40000 x 20000, centred on x 200, bottom edge at y 150.
    const QRectF ir = b.draw(image, painter, QRectF(200 - 24000, 150 - 10000 - 14000, 48000, 28000));
    painter.end();
    ASSERT_GT(ir.width(), 39000);
    const int edge = int(std::round(ir.bottom()));
    ASSERT_GT(edge, 20);
    ASSERT_LT(edge, 280);
    EXPECT_EQ(target.pixel(200, edge - 10), qRgb(0, 0, 0));
    // The shadow is drawn below, darkening the white.
    EXPECT_LT(qRed(target.pixel(200, std::min(299, edge + 10))), 0xF2 - 20);
}

TEST(BackdropDraw, ScaledImageEdgesDoNotWrap) {
    // Top row red, bottom row green, drawn between pixels at a reduced scale.
    QImage image = filled({200, 100}, Qt::white);
    for (int x = 0; x < 200; ++x) {
        image.setPixel(x, 0, qRgb(255, 0, 0));
        image.setPixel(x, 99, qRgb(0, 255, 0));
    }
    Backdrop b = with("White", 0.1);
    b.shadow = 0;
    QImage target = filled({300, 200}, Qt::transparent);
    QPainter painter(&target);
    const QRectF ir = b.draw(image, painter, QRectF(10.3, 10.3, 170.1, 110.1));
    painter.end();
    const int above = int(std::floor(ir.top()));  // the partly covered top row
    // Twenty pixels at each end are skipped to stay clear of the rounded corners.
    for (int x = int(ir.left()) + 20; x < int(ir.right()) - 20; ++x) {
        const QRgb p = target.pixel(x, above);
        // Image white and backdrop hold equal red and green, and the red row can only lower the
        // green, so more green than red has to come from the bottom row.
        EXPECT_LE(qGreen(p), qRed(p)) << "bottom row bled into the top edge at " << x;
    }
}

TEST(BackdropDraw, PixelRatioImagesMatchTheRender) {
    Backdrop b = with("Ember", 0.1);
    const QImage sample = Backdrop::sampleImage({800, 400});
    const QImage reference = b.render(sample);
    QImage target = filled(reference.size(), Qt::transparent);
    // At ratio 2 the 960 x 560 pixels measure 480 x 280 in painter units, so the canvas is drawn
    // at half scale in coordinates yet at full size in pixels.
    target.setDevicePixelRatio(2);
    QPainter painter(&target);
    EXPECT_EQ(b.draw(sample, painter, QRectF(0, 0, 480, 280)), QRectF(40, 40, 400, 200));
    painter.end();
    target.setDevicePixelRatio(1);
    // Every third pixel in both directions makes 320 x 187 samples, of which fewer than 60 may
    // differ by more than 8.
    int far = 0;
    for (int y = 0; y < target.height(); y += 3)
        for (int x = 0; x < target.width(); x += 3)
            if (channelDistance(target.pixel(x, y), reference.pixel(x, y)) > 8) ++far;
    EXPECT_LT(far, 60) << "of " << (target.width() / 3) * (target.height() / 3);
}

TEST(BackdropExtracted, SaturationAndBrightness) {
    const auto red = Backdrop::extracted(filled({50, 30}, Qt::red));
    ASSERT_TRUE(red);
    EXPECT_EQ(red->name, "Auto");
    EXPECT_EQ(red->angle, 0);
    ASSERT_EQ(red->colors.size(), 1);
    EXPECT_NEAR(red->colors[0].hsvHueF(), 0, 1e-3);
    EXPECT_NEAR(red->colors[0].hsvSaturationF(), 0.48, 1e-3);
    EXPECT_NEAR(red->colors[0].valueF(), 0.8, 1e-3);

    const auto grey = Backdrop::extracted(filled({50, 30}, QColor(128, 128, 128)));
    ASSERT_TRUE(grey);
    EXPECT_NEAR(grey->colors[0].hsvHueF(), 0, 1e-3);
    EXPECT_NEAR(grey->colors[0].hsvSaturationF(), 0.224, 1e-3);
    EXPECT_NEAR(grey->colors[0].valueF(), 0.8, 1e-3);

    // Premultiplied values as stored: half-transparent blue averages to a darker blue.
    const auto faint = Backdrop::extracted(filled({16, 16}, QColor(0, 0, 255, 128)));
    ASSERT_TRUE(faint);
    EXPECT_NEAR(faint->colors[0].hsvHueF(), 2.0 / 3.0, 1e-3);

    EXPECT_EQ(Backdrop::extracted(QImage()), std::nullopt);
}

TEST(BackdropSample, ScreenshotLikeLayout) {
    const QImage s = Backdrop::sampleImage({800, 600});
    ASSERT_EQ(s.size(), QSize(800, 600));
    const QRgb white = qRgb(255, 255, 255), bar = qRgb(0x1D, 0x25, 0x30), line = qRgb(0xD5, 0xD9, 0xE0);
    EXPECT_EQ(s.pixel(0, 0), bar);
    EXPECT_EQ(s.pixel(799, 55), bar);
    EXPECT_EQ(s.pixel(799, 56), white);
    const int tops[] = {112, 156, 200, 244, 288, 332};
    const int widths[] = {704, 614, 524, 704, 614, 524};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.pixel(48, tops[i]), line) << i;
        EXPECT_EQ(s.pixel(48 + widths[i] - 1, tops[i] + 17), line) << i;
        EXPECT_EQ(s.pixel(48 + widths[i], tops[i]), white) << i;
        EXPECT_EQ(s.pixel(47, tops[i]), white) << i;
        EXPECT_EQ(s.pixel(48, tops[i] + 18), white) << i;
    }
    EXPECT_EQ(s.pixel(48, 518), Theme::accent().rgb());
    EXPECT_EQ(s.pixel(197, 551), Theme::accent().rgb());
    EXPECT_EQ(s.pixel(198, 551), white);
    EXPECT_TRUE(Backdrop::sampleImage({0, 10}).isNull());
}

TEST(GaussianBlur, ThreeBoxesMakeTheVariance) {
    // Odd integer widths are coarse below a few pixels; the shadow blurs at 4 or more.
    for (double sigma : {2.5, 4.0, 10.0, 84.5}) {
        const GaussianBlur::Boxes b = GaussianBlur::boxes(sigma);
        double variance = 0;
        for (int w : b.widths) {
            EXPECT_EQ(w % 2, 1);
            // Variance of a box of odd width w. Blurring in turn adds the variances, so three
            // boxes of width 7 give 3 x 4 = 12, a sigma of about 3.46.
            variance += (double(w) * w - 1) / 12;
        }
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.1 * sigma) << sigma;
    }
    EXPECT_EQ(GaussianBlur::boxes(0.2).widths[0], 1);
}

TEST(GaussianBlur, StepEdgeFollowsTheNormalCurve) {
    QImage alpha(400, 3, QImage::Format_Alpha8);
    alpha.fill(0);
    for (int y = 0; y < 3; ++y) std::fill_n(alpha.scanLine(y), 200, 255);
    GaussianBlur::blur(alpha, 20);
    for (int x : {150, 180, 199, 220, 250}) {
        // The step lies at x = 200 and values belong to pixel centres: at 180 this is 255 x
        // cdf(19.5 / 20) = 255 x 0.835, about 213.
        const double expected = 255 * normalCdf((200 - (x + 0.5)) / 20);
        EXPECT_NEAR(alpha.constScanLine(1)[x], expected, 4) << x;
    }
    EXPECT_EQ(alpha.constScanLine(0)[0], 255) << "edges extend";

    // Colour images blur every channel, premultiplied.
    QImage colour = filled({60, 60}, Qt::transparent);
    // The temporary painter is destroyed at the end of the statement, so painting is over before
    // the blur touches the pixels.
    QPainter(&colour).fillRect(20, 20, 20, 20, QColor(255, 0, 0));
    GaussianBlur::blur(colour, 4);
    EXPECT_EQ(colour.format(), QImage::Format_ARGB32_Premultiplied);
    const QRgb mid = colour.pixel(30, 30), edge = colour.pixel(20, 30);
    EXPECT_GT(qAlpha(mid), qAlpha(edge));
    EXPECT_EQ(qGreen(edge), 0);
    EXPECT_LE(qRed(edge), qAlpha(edge));
}

}  // namespace
