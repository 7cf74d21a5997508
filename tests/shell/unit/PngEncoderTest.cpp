/*
 * Encodes generated images to PNG and checks the result from three sides: Qt's reader must return
 * the same pixels, the chunk layout must hold byte by byte, and the compression level picked
 * without being asked must suit the content. The generators use fixed random seeds, so a failure
 * can be repeated with the same input. Tests that name a level compare its output with the default
 * one.
 */
#include "shell/core/PngEncoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

using namespace pelmar;

namespace {

// Screen-like content: flat panels, gradients, noise and text-like strokes.
QImage busy(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    image.fill(QColor(236, 236, 240));
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(20, 80, 160));
    gradient.setColorAt(1, QColor(240, 160, 40));
    p.fillRect(QRect(0, 0, width / 2, height / 2), gradient);
    QRandomGenerator rng(7);
    for (int i = 0; i < 30; ++i)
        p.fillRect(QRect(rng.bounded(width), rng.bounded(height), 20 + rng.bounded(300), 10 + rng.bounded(200)),
                   QColor::fromHsv(rng.bounded(360), rng.bounded(255), rng.bounded(255)));
    // Text-like strokes (no fonts without a GUI application).
    for (int y = 4; y + 12 < height; y += 18)
        for (int x = width / 2; x + 3 < width; x += 7)
            if (rng.bounded(4)) p.fillRect(QRect(x, y + rng.bounded(4), 2 + rng.bounded(3), 4 + rng.bounded(8)), Qt::black);
    // Painting has to be finished before setPixel writes to the same image directly.
    p.end();
    // Noise covers the lower half of the left third. The OR forces alpha to 255, which keeps the
    // opaqueArgb case opaque although its format has an alpha channel.
    for (int y = height / 2; y < height; ++y)
        for (int x = 0; x < width / 3; ++x) image.setPixel(x, y, rng.generate() | 0xff000000);
    return image;
}

QImage withAlpha(int width, int height, QImage::Format format) {
    // Pixels are made as straight ARGB and converted at the end, so any rounding from
    // premultiplying is already in the image the encoder receives and does not count as an
    // encoding error.
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator rng(11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, x % 5 == 0 ? qRgba(0, 0, 0, 0) : rng.generate());
    return image.convertToFormat(format);
}

struct PngCase {
    const char* name;
    // A function rather than an image, so the large pictures are built when their case runs and
    // not while the table is set up.
    std::function<QImage()> make;
    bool alpha;  // whether the file must carry an alpha channel
};

// The alpha flag follows the pixels, not the format: opaqueArgb has an alpha channel in memory
// with each pixel at 255, and the file must then leave the channel out. The small sizes cover odd
// widths and images of very few rows.
const PngCase kPngCases[] = {
    {"onePixel", [] { QImage i(1, 1, QImage::Format_RGB32); i.fill(QColor(1, 2, 3)); return i; }, false},
    {"oddWidth", [] { return busy(37, 41, QImage::Format_RGB32); }, false},
    {"fewRows", [] { return busy(333, 3, QImage::Format_RGB32); }, false},
    {"fullScreen", [] { return busy(1920, 1080, QImage::Format_RGB32); }, false},
    {"rgb888", [] { return busy(101, 77, QImage::Format_RGB888); }, false},
    {"opaqueArgb", [] { return busy(259, 130, QImage::Format_ARGB32); }, false},
    {"alpha", [] { return withAlpha(131, 97, QImage::Format_ARGB32); }, true},
    {"alphaFullScreen", [] { return withAlpha(1920, 1080, QImage::Format_ARGB32); }, true},
    {"premultiplied", [] { return withAlpha(63, 65, QImage::Format_ARGB32_Premultiplied); }, true},
    {"grayscale", [] { return busy(99, 101, QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8); }, false},
};

class PngRoundTrip : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
    const QImage input = GetParam().make();
    const auto png = encodePng(input);
    ASSERT_TRUE(png);

    // QBuffer takes a non-const pointer even for reading. The buffer is opened read-only, so the
    // bytes stay as encoded.
    QBuffer buffer(const_cast<QByteArray*>(&*png));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(decoded.hasAlphaChannel(), GetParam().alpha);
    ASSERT_EQ(decoded.size(), input.size());

    // Compared as straight ARGB: a premultiplied source comes back un-premultiplied.
    const QImage want = input.convertToFormat(QImage::Format_ARGB32);
    // With both sides in one format, the format the reader happens to pick has no influence on the
    // comparison.
    const QImage got = decoded.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            ASSERT_EQ(got.pixel(x, y), want.pixel(x, y)) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Images, PngRoundTrip, ::testing::ValuesIn(kPngCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngEncoder, EveryLevelDecodesToTheSamePixels) {
    const QImage input = busy(640, 400, QImage::Format_RGB32);
    for (const int level : {0, 1, kPngLevelBusy, kPngLevelFlat, kPngLevelStrongest}) {
        const auto png = encodePng(input, level);
        ASSERT_TRUE(png) << level;
        // QImage equality also compares the format, so the decoded image is brought to that of the
        // input first.
        const QImage decoded = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(decoded, input) << level;
    }
}

// PNG stores its numbers with the high byte first, so the bytes 0, 0, 0, 13 read as 13. The caller
// has to make sure that four bytes exist at the offset. Reading them as unsigned keeps bytes above
// 127 from turning negative.
std::uint32_t be32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

TEST(PngEncoder, WritesWellFormedChunks) {
    const auto png = encodePng(busy(1920, 1080, QImage::Format_RGB32), 0);  // stored: several IDATs
    ASSERT_TRUE(png);
    ASSERT_TRUE(png->startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));

    QStringList types;
    // Starts behind the eight signature bytes. A chunk is a four-byte length, a four-byte type,
    // the body and a four-byte checksum, so it takes 12 bytes plus its length.
    qsizetype at = 8;
    while (at + 12 <= png->size()) {
        const std::uint32_t length = be32(*png, at);
        // Has to come before the checksum is read, as a wrong length would send that read past the
        // end of the data.
        ASSERT_LE(at + 12 + qsizetype(length), png->size());
        const QByteArray type = png->mid(at + 4, 4);
        const auto* body = reinterpret_cast<const Bytef*>(png->constData() + at + 4);
        // The checksum covers type and body but not the length field, hence the start at offset 4
        // and the length plus 4.
        EXPECT_EQ(be32(*png, at + 8 + length), crc32(0, body, length + 4)) << type.toStdString();
        // One IDAT may hold at most 1048576 bytes. At three bytes a pixel the stored frame needs
        // over six million, so it has to be split.
        if (type == "IDAT") EXPECT_LE(length, 1u << 20);
        types << QString::fromLatin1(type);
        at += 12 + length;
    }
    // Fails if bytes are left over after the last whole chunk.
    EXPECT_EQ(at, png->size());
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types.first(), "IHDR");
    EXPECT_EQ(types.last(), "IEND");
    EXPECT_GT(types.count("IDAT"), 1);
}

// Windows, bars and text-like strokes on flat colours, as most screens are.
QImage flatScreen() {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(40, 60, 100));
    QPainter p(&image);
    QRandomGenerator rng(3);
    for (int w = 0; w < 4; ++w) {
        // A window may reach past the image, for example x 399 with width 399 on 640 columns. The
        // painter clips it.
        const QRect frame(rng.bounded(400), rng.bounded(300), 200 + rng.bounded(200), 150 + rng.bounded(150));
        p.fillRect(frame, QColor(250, 250, 250));
        p.fillRect(QRect(frame.x(), frame.y(), frame.width(), 24), QColor(225, 225, 230));
        for (int y = frame.y() + 32; y + 10 < frame.bottom(); y += 16)
            for (int x = frame.x() + 8; x + 8 < frame.right(); x += 6)
                if (rng.bounded(5)) p.fillRect(QRect(x, y + rng.bounded(3), 2 + rng.bounded(3), 5 + rng.bounded(5)), Qt::black);
    }
    return image;
}

QImage grain() {
    QImage image(640, 480, QImage::Format_RGB32);
    QRandomGenerator rng(5);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // One random value from 0 to 15 moves the three channels together. Red stays within
            // 120 to 135 and blue within 125 to 199, so no channel leaves the byte range.
            const int n = rng.bounded(16);
            image.setPixel(x, y, qRgb(120 + n, 90 + (x + n) % 40, 140 + y / 8 - n));
        }
    return image;
}

TEST(PngEncoder, ChoosesTheLevelByContent) {
    // Flat content pays for the lazy matcher; grain keeps the fast one.
    const QImage flat = flatScreen();
    const auto chosen = encodePng(flat);
    ASSERT_TRUE(chosen);
    // The chosen level is not reported, so it is recognised by comparing bytes with an encoding at
    // a named level.
    EXPECT_EQ(*chosen, *encodePng(flat, kPngLevelFlat));
    // Also shows that the two levels differ on this image. If they gave the same bytes, the
    // comparison above would prove nothing.
    EXPECT_LT(chosen->size(), encodePng(flat, kPngLevelBusy)->size());
    const QImage grainy = grain();
    EXPECT_EQ(*encodePng(grainy), *encodePng(grainy, kPngLevelBusy));
}

TEST(PngEncoder, RefusesANullImage) { EXPECT_FALSE(encodePng(QImage())); }

}  // namespace
