// Still images: decoding at the level's size, the choice of encoding, and
// the scratch file.
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/PNGQuantizer.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QImageReader>
#include <QPainter>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// Exercises still image compression from a source file to the written result, and the steps
// beneath it on their own. Test pictures are drawn in code, encoded and saved under the test's
// home folder, then handed to compress, whose output is judged by its name, size, folder and
// decoded pixels. Other tests call the decoding, encoding choice, palette and error measuring
// functions directly, so that a failure points at one step. The level sets the size limit and the
// palette, and the error measure decides whether a palette picture shows bands. Output expected to
// be lossy is compared within tolerances, exact palettes pixel by pixel.
class ImageCompressionTest : public CompressTest {
protected:
    // The stored pixels of an output file, without applying any orientation.
    static QImage stored(const fs::path& file) {
        // With the transform off, an output that kept its sideways pixels and merely carried an
        // orientation tag would come back sideways, so a size check on this picture notices it.
        QImageReader reader(QString::fromStdString(file.string()));
        reader.setAutoTransform(false);
        return reader.read();
    }
};

TEST_F(ImageCompressionTest, FewColoursGiveAnIndexedPngAndManyAJpeg) {
    // The two counts sit on either side of the limit for an opaque picture: 6000 colours still get
    // a palette, and one more turns the output into a JPEG.
    const struct {
        int colours;
        std::string name;
    } cases[] = {{6000, "few-compressed.png"}, {6001, "many-compressed.jpg"}};
    for (const auto& c : cases) {
        const fs::path file = put(c.colours == 6000 ? "in/few.png" : "in/many.png", encodedImage(withColours(c.colours), "png"));
        const std::optional<Capture::CompressionResult> r = Capture::compress(file, CompressionLevel::balanced);
        ASSERT_TRUE(r) << c.colours;
        EXPECT_EQ(r->url.filename(), c.name);
        // Two steps up from the file is the scratch folder, so the result lies in a subfolder of
        // its own and not directly in the scratch folder.
        EXPECT_EQ(r->url.parent_path().parent_path(), scratchFolder());
        EXPECT_EQ(r->before, std::int64_t(fs::file_size(file)));
        EXPECT_EQ(r->after, std::int64_t(fs::file_size(r->url)));
        // The result has to be strictly smaller; one of equal size would be no gain.
        EXPECT_LT(r->after, r->before);
    }
    // An alpha channel whose pixels are all opaque counts as opaque.
    const fs::path opaque = put("in/opaque.png", encodedImage(photoLike(200, 150).convertToFormat(QImage::Format_ARGB32), "png"));
    // The pixels decide, not the format: ARGB32 has room for alpha, but a picture that makes no
    // use of it can still go to JPEG, which has none.
    EXPECT_EQ(Capture::compress(opaque, CompressionLevel::balanced)->url.extension(), ".jpg");
    // Transparency keeps a PNG, whatever the colours.
    const fs::path clear = put("in/clear.png", encodedImage(photoLike(200, 150, true), "png"));
    const std::optional<Capture::CompressionResult> png = Capture::compress(clear, CompressionLevel::balanced);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->url.extension(), ".png");
    // The extension alone would not show that transparency survived, so one pixel is read back and
    // must still be fully clear.
    EXPECT_EQ(qAlpha(QImage(QString::fromStdString(png->url.string())).pixel(10, 10)), 0);
    EXPECT_EQ(Capture::compress(put("in/Doc.PDF", "%PDF-1.4"), CompressionLevel::balanced), std::nullopt)
        << "documents go to the PDF compressor";
}

TEST_F(ImageCompressionTest, PhotosNeverBecomeIndexed) {
    // Quality 100 leaves the balanced level room to shrink the file. The flat drawing is the kind
    // of picture that gets a palette when it comes from a PNG, so the JPEG result here follows
    // from the source's type.
    const fs::path jpeg = put("in/flat.jpg", encodedImage(flatUi(320, 200), "jpeg", 100));
    const std::optional<Capture::CompressionResult> fromJpeg = Capture::compress(jpeg, CompressionLevel::balanced);
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->url.filename(), "flat-compressed.jpg");

    const fs::path heic = home_ / "in" / "photo.heic";
    ASSERT_TRUE(writeHeic(photoLike(256, 192), heic));
    const std::optional<QImage> decoded = Capture::scaledImage(heic, CompressionLevel::light);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(256, 192));
    // Sums a block of 16 × 16 pixels around the centre of the 256 × 192 picture. That is 256
    // pixels, so dividing by 256 below gives the mean, which lossy coding disturbs far less than
    // it does a single pixel.
    int red = 0, blue = 0;
    for (int y = 88; y < 104; ++y)
        for (int x = 120; x < 136; ++x) {
            red += qRed(decoded->pixel(x, y));
            blue += qBlue(decoded->pixel(x, y));
        }
    // The expected means are 152 for red and 172 for blue. Swapped channels would miss both by 20,
    // well outside the tolerance of 8.
    EXPECT_NEAR(red / 256, 30 + 90 + 32, 8);
    EXPECT_NEAR(blue / 256, 200 - 60 + 32, 8);
    const std::optional<Capture::CompressionResult> fromHeic = Capture::compress(heic, CompressionLevel::balanced);
    ASSERT_TRUE(fromHeic) << "a JPEG at balanced is smaller than an HEIC at full quality";
    EXPECT_EQ(fromHeic->url.filename(), "photo-compressed.jpg");
    // The last argument is what rules the palette out here: with false, even a small flat picture
    // is encoded as a JPEG as long as it is opaque.
    EXPECT_EQ(Capture::optimised(flatUi(64, 64), CompressionLevel::balanced, false)->ext, "jpg");

    // An HEIC with transparency becomes a PNG.
    const fs::path clear = home_ / "in" / "clear.heic";
    ASSERT_TRUE(writeHeic(photoLike(128, 96, true), clear));
    const std::optional<QImage> withAlpha = Capture::scaledImage(clear, CompressionLevel::balanced);
    ASSERT_TRUE(withAlpha);
    EXPECT_TRUE(Capture::hasTransparency(*withAlpha));
    // Transparency outranks that argument: false still gives a PNG, since a JPEG would lose the
    // alpha.
    EXPECT_EQ(Capture::optimised(*withAlpha, CompressionLevel::balanced, false)->ext, "png");
}

TEST_F(ImageCompressionTest, SizeLimitsByLevelAndOrientationApplied) {
    // 6000×4000 stored, shown turned a quarter clockwise (orientation 6).
    QImage big(6000, 4000, QImage::Format_RGB32);
    big.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // picture is encoded below.
    QPainter(&big).fillRect(0, 0, 3000, 4000, Qt::red);  // the left half, the top once turned
    const fs::path file = put("in/big.jpg", withOrientation(encodedImage(big, "jpeg", 80), 6));
    const struct {
        CompressionLevel level;
        QSize size;
    } cases[] = {{CompressionLevel::light, {4000, 6000}},
                 {CompressionLevel::balanced, {1707, 2560}},
                 {CompressionLevel::strong, {1067, 1600}}};
    // The limit applies to the longer side after turning, and the other side is rounded. At
    // balanced, 4000 × 2560 / 6000 = 1706.7 gives 1707; at strong, 4000 × 1600 / 6000 = 1066.7
    // gives 1067. Light has no limit and keeps 4000 × 6000.
    for (const auto& c : cases) {
        const std::optional<QImage> image = Capture::scaledImage(file, c.level);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.size) << int(c.level);
        // Samples the middle column a quarter and three quarters of the way down, far from the
        // edge between red and white at half height, where scaling and JPEG coding blend the two.
        const QColor top = image->pixelColor(image->width() / 2, image->height() / 4);
        const QColor bottom = image->pixelColor(image->width() / 2, image->height() * 3 / 4);
        EXPECT_TRUE(top.red() > 200 && top.green() < 60) << "red on top";
        EXPECT_TRUE(bottom.green() > 200) << "white below";
    }
    // The orientation is applied to the pixels and not written again.
    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    // Red on the left and blue on the right become red above blue once turned, so the samples at y
    // = 5 and y = 35 tell a correct turn from one in the wrong direction.
    QPainter(&small).fillRect(0, 0, 20, 20, Qt::red);
    const fs::path turned = put("in/turned.jpg", withOrientation(encodedImage(small, "jpeg", 100), 6));
    const std::optional<Capture::CompressionResult> r = Capture::compress(turned, CompressionLevel::balanced);
    ASSERT_TRUE(r);
    const QImage out = stored(r->url);
    // Width and height have changed places in the stored pixels themselves, as the file is read
    // here without regard to any tag.
    ASSERT_EQ(out.size(), QSize(20, 40));
    EXPECT_GT(out.pixelColor(10, 5).red(), 200);
    EXPECT_GT(out.pixelColor(10, 35).blue(), 200);

    // 1200 × 800 is below the limits of 2560 and 1600, so no level may change its size; in
    // particular, a small picture is never enlarged to reach a limit.
    const fs::path modest = put("in/modest.png", encodedImage(withColours(100).scaled(1200, 800), "png"));
    for (CompressionLevel level : {CompressionLevel::light, CompressionLevel::balanced, CompressionLevel::strong})
        EXPECT_EQ(Capture::scaledImage(modest, level)->size(), QSize(1200, 800));
}

TEST_F(ImageCompressionTest, WideGamutColoursComeOutInSrgb) {
    // Our PNG writer writes no profile, so colours are converted, not tagged.
    QImage p3(64, 64, QImage::Format_RGB32);
    // These numbers are meant as Display P3 values: setColorSpace on the next line only labels the
    // pixels and leaves them as they are.
    p3.fill(QColor(200, 100, 50));
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const fs::path file = put("in/p3.png", encodedImage(p3, "png"));
    const std::optional<QImage> decoded = Capture::scaledImage(file, CompressionLevel::balanced);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->colorSpace().isValid()) << "no profile left to write";
    // Qt's own conversion of the same colour serves as the reference; the tolerance of 2 allows
    // for rounding.
    const QColor expected =
        QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(QColor(200, 100, 50));
    const QColor got = decoded->pixelColor(10, 10);
    EXPECT_NEAR(got.red(), expected.red(), 2);
    EXPECT_NEAR(got.green(), expected.green(), 2);
    EXPECT_NEAR(got.blue(), expected.blue(), 2);
    // Guards against a decoder that drops the profile without converting: red would then stay at
    // 200 and the difference would be 0.
    EXPECT_GT(got.red() - 200, 10) << "P3 red is redder than sRGB's";
}

TEST_F(ImageCompressionTest, NoGainLeavesNoScratchFile) {
    const fs::path file = put("in/ui.png", encodedImage(flatUi(400, 300), "png"));
    const std::optional<Capture::CompressionResult> first = Capture::compress(file, CompressionLevel::balanced);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->url.extension(), ".png");
    // Taken after the first, successful run, so the list already holds that result and any further
    // entry must come from the attempts that follow.
    const std::vector<std::string> before = scratchEntries();
    const fs::path again = home_ / "in" / "ui-again.png";
    fs::copy_file(first->url, again);
    // The copy has already been through the same level, so a second pass has nothing to win. It
    // has to answer with no result and also clear away whatever it wrote while trying.
    EXPECT_EQ(Capture::compress(again, CompressionLevel::balanced), std::nullopt);
    EXPECT_EQ(scratchEntries(), before);
    // The name says PNG but the content cannot be decoded; this failure, too, must leave no entry
    // behind.
    EXPECT_EQ(Capture::compress(put("in/junk.png", "not a picture"), CompressionLevel::balanced), std::nullopt);
    EXPECT_EQ(scratchEntries(), before);

    // Flattening must remove the alpha channel as well as paint white beneath the picture, because
    // a JPEG can store only opaque pixels.
    const QImage flat = *Capture::flattenedOnWhite(photoLike(8, 8, true));
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.pixel(0, 0), qRgb(255, 255, 255));
}

// A smooth dark gradient, red across and blue down: thousands of colours
// but only a few dozen 5-bit buckets, as a dark desktop shows it.
QImage darkGradient(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // The cast relies on Format_RGB32, which keeps each pixel as one 32-bit QRgb; another
        // format would need another row type.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            // Red runs from 16 to 56, green from 20 to 50 and blue from 36 to 96. At a width of
            // 400, red rises by one step every 10 pixels, so a coarse palette replaces many fine
            // steps with a few wide ones.
            row[x] = qRgb(int(std::lround(16 + 40 * u)), int(std::lround(20 + 15 * (u + v))), int(std::lround(36 + 60 * v)));
        }
    }
    return image;
}

// Data that is no PNG gives a null image, which then fails the comparisons made with it. A PNG
// with a palette stays indexed, so callers convert it before comparing it with a 32-bit picture.
QImage decodedPng(const QByteArray& png) {
    QImage image;
    image.loadFromData(png, "PNG");
    return image;
}

TEST_F(ImageCompressionTest, TheDownscaledErrorSeesBandsButNotDither) {
    const QImage smooth = darkGradient(400, 240);
    EXPECT_EQ(Capture::downscaledError(smooth, smooth), 0);
    // One column less is enough: pictures of different sizes are not compared pixel by pixel but
    // get 255, the largest error.
    EXPECT_EQ(Capture::downscaledError(smooth, smooth.copy(0, 0, 399, 240)), 255) << "another size";
    // The median cut's palette without dither: wide bands.
    const std::optional<PNGQuantizer::Result> banded = PNGQuantizer::encode(smooth, 256);
    ASSERT_TRUE(banded);
    // The same threshold of 2 is used for both palettes, above it for the bands and at most it for
    // the dither, so the measure has to separate the two.
    EXPECT_GT(Capture::downscaledError(smooth, decodedPng(banded->png)), 2);
    // The same palette dithered: noise that averages out.
    const std::optional<PNGQuantizer::Result> dithered = PNGQuantizer::encodeDithered(smooth, 256);
    ASSERT_TRUE(dithered);
    EXPECT_LE(Capture::downscaledError(smooth, decodedPng(dithered->png)), 2);
    // A transparent picture is compared with its alpha.
    QImage faded = smooth.convertToFormat(QImage::Format_ARGB32);
    // Alpha differs by 255 − 100 = 155, while no colour channel is more than 60 away from the
    // gradient's.
    faded.fill(QColor(16, 20, 36, 100));
    EXPECT_GT(Capture::downscaledError(smooth, faded), 100);
}

TEST_F(ImageCompressionTest, DitherStaysWhereTheBandsWouldBe) {
    // Flat swatches of 60 colours with a small gradient in one corner: the
    // plain palette bands only the gradient, so only it may take dither noise.
    QImage page(960, 540, QImage::Format_RGB32);
    // Ten columns of 96 and six rows of 90 fill the 960 × 540 page exactly. Hue moves by 6 degrees
    // per swatch, which keeps the 60 colours apart.
    for (int i = 0; i < 60; ++i) {
        const QRect swatch((i % 10) * 96, (i / 10) * 90, 96, 90);
        QPainter(&page).fillRect(swatch, QColor::fromHsv(i * 6, 40 + (i % 5) * 40, 250 - (i % 3) * 60));
    }
    QPainter(&page).drawImage(0, 0, darkGradient(240, 135));
    const std::optional<Capture::EncodedImage> light = Capture::optimised(page, CompressionLevel::light, true);
    ASSERT_TRUE(light);
    ASSERT_EQ(light->ext, "png");
    const QImage out = decodedPng(light->data).convertToFormat(QImage::Format_RGB32);
    EXPECT_LE(Capture::downscaledError(page, out), *Capture::bandingFloor(CompressionLevel::light));
    // Away from the gradient every swatch is its own colour, exactly.
    for (int i = 0; i < 60; ++i) {
        const QRect swatch((i % 10) * 96, (i / 10) * 90, 96, 90);
        // Leaves out swatches that touch the gradient or a margin of 16 pixels around it, where
        // dither may spill over. The grown area is 256 × 151, which reaches columns 0 to 2 of rows
        // 0 and 1, so 6 swatches are skipped and 54 are checked.
        if (swatch.intersects(QRect(0, 0, 240 + 16, 135 + 16))) continue;
        for (int y = swatch.top(); y <= swatch.bottom(); y += 7)
            for (int x = swatch.left(); x <= swatch.right(); x += 5)
                ASSERT_EQ(out.pixel(x, y), page.pixel(x, y)) << "swatch " << i << " at " << x << "," << y;
    }
    // Dithering the whole page serves as the yardstick: noise in flat areas compresses badly, so
    // the selective result has to be smaller.
    const std::optional<PNGQuantizer::Result> whole = PNGQuantizer::encodeDithered(page, 256);
    ASSERT_TRUE(whole);
    EXPECT_LT(light->data.size(), whole->png.size()) << "no noise where none was needed";
    // A mask that does not cover the picture is refused.
    const PNGQuantizer::DitherMask small{8, 10, std::vector<std::uint8_t>(10, 1)};
    EXPECT_FALSE(PNGQuantizer::encodeDithered(page, 256, {}, &small));
}

TEST_F(ImageCompressionTest, APictureOfFewColoursKeepsThemExactly) {
    // 200 colours, some translucent, none of them 5-bit values.
    QImage image(100, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            // Blocks of 10 × 2 pixels, ten across and twenty down, number the colours from 0 to
            // 199, each used once. The pixel at (35, 7), for example, gets 3 + 10 × 3 = 33.
            const int c = (x / 10 + 10 * (y / 2)) % 200;
            // Red alone, 3 + c, makes the 200 colours distinct. The first 20 have alpha from 60 to
            // 79 and the rest are opaque.
            image.setPixel(x, y, qRgba(3 + c, 250 - c, 7 * (c % 30) + 1, c < 20 ? 60 + c : 255));
        }
    const std::optional<QByteArray> exact = PNGQuantizer::encodeExact(image);
    ASSERT_TRUE(exact);
    // Images in different formats never compare equal in Qt, so the indexed PNG is brought back to
    // the source's format first.
    const QImage back = decodedPng(*exact).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(back, image);
    // With a limit one below the count, the exact encoder gives no result instead of merging two
    // colours.
    EXPECT_FALSE(PNGQuantizer::encodeExact(image, 199)) << "one colour too many";
    for (CompressionLevel level : {CompressionLevel::light, CompressionLevel::balanced}) {
        const std::optional<Capture::EncodedImage> encoded = Capture::optimised(image, level, true);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(decodedPng(encoded->data).convertToFormat(QImage::Format_ARGB32), image);
    }
    // Strong keeps its own palette size: 200 colours become at most 96.
    const std::optional<Capture::EncodedImage> strong = Capture::optimised(image, CompressionLevel::strong, true);
    ASSERT_TRUE(strong);
    EXPECT_LE(decodedPng(strong->data).colorCount(), 96);
}

TEST_F(ImageCompressionTest, LightAndBalancedNeverBandAGradient) {
    // Copied at light, a dark gradient came back as a few dozen colours
    // in wide visible bands.
    const QImage gradient = darkGradient(960, 540);
    const fs::path file = put("in/gradient.png", encodedImage(gradient, "png"));
    for (CompressionLevel level : {CompressionLevel::light, CompressionLevel::balanced}) {
        const std::optional<Capture::CompressionResult> r = Capture::compress(file, level);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->url.extension(), ".png");
        const QImage out(QString::fromStdString(r->url.string()));
        // Light and balanced each have a floor for this error, and the written file has to stay
        // within it, whichever way the palette was made.
        EXPECT_LE(Capture::downscaledError(gradient, out), *Capture::bandingFloor(level));
        // Also keeps a copy of each decoded result in the output folder; the number of the level
        // in the name keeps the two apart.
        fs::create_directories(outputDir() / "compress");
        out.save(QString::fromStdString((outputDir() / "compress" / ("gradient-" + std::to_string(int(level)) + ".png")).string()));
    }
    // Strong keeps the quantizer's picture, bands and all.
    const std::optional<Capture::CompressionResult> strong = Capture::compress(file, CompressionLevel::strong);
    ASSERT_TRUE(strong);
    // Compared byte for byte, so strong must hand on the plain 96-colour encoding untouched, and
    // the encoder must give the same bytes each time for the same picture.
    EXPECT_EQ(readFile(strong->url), PNGQuantizer::encode(gradient, 96)->png.toStdString());
    EXPECT_EQ(Capture::bandingFloor(CompressionLevel::strong), std::nullopt);
}

}  // namespace
}  // namespace pelmar::test
