// The indexed PNG writer on hand-checked images, read back byte by byte, by
// Qt and by ImageMagick.
#include "compress/CompressTestSupport.h"
#include "compress/core/PNGQuantizer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <zlib.h>

#include <map>

namespace pelmar::test {
namespace {

// One PNG chunk without its length and CRC fields.
struct Chunk {
    std::string type;
    QByteArray data;
};

// Reads through unsigned char, since a plain char above 0x7F would be sign-extended, and widens
// before shifting so that the top byte does not overflow an int. The caller must make sure that
// four bytes exist at the offset.
std::uint32_t bigEndian(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The chunks of a PNG, each CRC checked with zlib.
std::vector<Chunk> chunks(const QByteArray& png) {
    std::vector<Chunk> out;
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    // Length, type and CRC take 12 bytes even in a chunk without data, so a shorter rest ends the
    // walk.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = bigEndian(png, at);
        // The CRC covers the type and the data but not the length field, so these are cut out
        // together.
        const QByteArray typed = png.mid(at + 4, 4 + qsizetype(length));
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
        EXPECT_EQ(bigEndian(png, at + 8 + length), crc) << typed.left(4).toStdString();
        out.push_back({typed.left(4).toStdString(), typed.mid(4)});
        at += 12 + qsizetype(length);
    }
    return out;
}

// Each type is followed by a space, the last one too, so expected strings end in one.
std::string order(const std::vector<Chunk>& all) {
    std::string types;
    for (const Chunk& c : all) types += c.type + " ";
    return types;
}

// Returns the first match as a pointer into the given vector. When the vector is a temporary, as
// in some calls below, the pointer holds only until the end of that full expression.
const Chunk* find(const std::vector<Chunk>& all, const std::string& type) {
    for (const Chunk& c : all)
        if (c.type == type) return &c;
    return nullptr;
}

// The rows inside IDAT: header 0x78 0x9C, inflated, Adler-32 of the raw rows.
QByteArray rawRows(const QByteArray& idat) {
    EXPECT_EQ(idat.left(2), QByteArray("\x78\x9c", 2));
    // A fixed 4 MiB buffer; uncompress reports an error if the rows need more. The largest image
    // here needs 1,501,000 bytes.
    QByteArray raw(4 << 20, 0);
    // Goes in as the buffer's capacity and comes back as the number of bytes inflated.
    uLongf length = uLongf(raw.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &length,
                         reinterpret_cast<const Bytef*>(idat.constData()), uLong(idat.size())),
              Z_OK);
    raw.resize(qsizetype(length));
    EXPECT_EQ(bigEndian(idat, idat.size() - 4), adler32(1, reinterpret_cast<const Bytef*>(raw.constData()), uInt(raw.size())));
    return raw;
}

// What ImageMagick reads: "<colour type> <bit depth> <unique colours>".
std::string identify(const QByteArray& png) {
    QTemporaryDir dir;
    const QString file = dir.filePath("q.png");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(png);
    // Closing flushes the bytes to disk before the other process opens the file.
    out.close();
    QProcess p;
    p.start("identify", {"-format", "%[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig] %k", file});
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.readAllStandardOutput().trimmed().toStdString();
}

QImage filled(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(PNGQuantizer, OneColourGivesOneEntryAndEveryIndexZero) {
    const std::optional<PNGQuantizer::Result> q = PNGQuantizer::encode(filled(3, 2, QColor(255, 128, 7)), 256);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->colours, 1);
    const std::vector<Chunk> all = chunks(q->png);
    EXPECT_EQ(order(all), "IHDR PLTE IDAT IEND ");
    // Width 3, height 2, bit depth 8 and colour type 3, which is a palette.
    EXPECT_EQ(find(all, "IHDR")->data, QByteArray("\0\0\0\x03\0\0\0\x02\x08\x03\0\0\0", 13));
    EXPECT_EQ(find(all, "PLTE")->data, QByteArray("\xff\x80\x07", 3));
    // Two rows of one filter byte and three indexes make 8 bytes, all zero.
    EXPECT_EQ(rawRows(find(all, "IDAT")->data), QByteArray(8, '\0'));
    EXPECT_EQ(identify(q->png), "3 8 1");
    const QImage back = QImage::fromData(q->png);
    EXPECT_EQ(back.format(), QImage::Format_Indexed8);
    EXPECT_EQ(back.pixel(2, 1), qRgb(255, 128, 7));

    // Five bits per channel: 255, 128 and 7 become 31, 16 and 0, and 31 x 1024 + 16 x 32 = 32,256.
    EXPECT_EQ(PNGQuantizer::bucketKey(255, 128, 7, 255, false), 32256u);
    // In alpha mode the top three bits of alpha are appended below the colour: 254 shifted right
    // by 5 is 7.
    EXPECT_EQ(PNGQuantizer::bucketKey(255, 128, 7, 254, true), (32256u << 3) | 7);
    EXPECT_EQ(PNGQuantizer::bucketKey(0, 0, 0, 0, true), 0u) << "fully transparent pixels share bucket 0";
    EXPECT_EQ(order(chunks(PNGQuantizer::encode(filled(1, 1, Qt::blue), 2)->png)), "IHDR PLTE IDAT IEND ");
    EXPECT_EQ(rawRows(find(chunks(PNGQuantizer::encode(filled(1, 1, Qt::blue), 2)->png), "IDAT")->data),
              QByteArray(2, '\0')) << "one pixel: a filter byte and index 0";
}

TEST(PNGQuantizer, ASplitNeverLeavesTheUpperHalfEmpty) {
    // One dark pixel and a hundred bright ones: the dark one sorts first and
    // holds less than half, yet the split falls between the two.
    QImage image = filled(101, 1, QColor(200, 100, 50));
    image.setPixel(37, 0, qRgb(10, 20, 30));
    const std::optional<PNGQuantizer::Result> q = PNGQuantizer::encode(image, 2);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->colours, 2);
    const std::vector<Chunk> all = chunks(q->png);
    // The dark colour sorts first and so gets index 0, the bright one index 1.
    EXPECT_EQ(find(all, "PLTE")->data, QByteArray("\x0a\x14\x1e\xc8\x64\x32", 6));
    // One filter byte and 101 pixels. Pixel 37 therefore sits at byte 38.
    QByteArray expected(102, '\x01');
    expected[0] = 0;
    expected[1 + 37] = 0;
    EXPECT_EQ(rawRows(find(all, "IDAT")->data), expected);
    EXPECT_EQ(identify(q->png), "3 8 2");
}

TEST(PNGQuantizer, OneTranslucentPixelSwitchesToAlphaMode) {
    QImage image = filled(4, 4, QColor(0, 0, 255));
    // An alpha of 254 is barely translucent, yet it must bring in a tRNS chunk.
    image.setPixel(1, 2, qRgba(255, 0, 0, 254));
    std::optional<PNGQuantizer::Result> q = PNGQuantizer::encode(image, 256);
    ASSERT_TRUE(q);
    std::vector<Chunk> all = chunks(q->png);
    EXPECT_EQ(order(all), "IHDR PLTE tRNS IDAT IEND ");
    EXPECT_EQ(find(all, "PLTE")->data, QByteArray("\x00\x00\xff\xff\x00\x00", 6)) << "ties go to red as the axis";
    EXPECT_EQ(find(all, "tRNS")->data, QByteArray("\xff\xfe", 2)) << "one byte for every entry";
    EXPECT_EQ(identify(q->png), "3 8 2");
    EXPECT_EQ(qAlpha(QImage::fromData(q->png).pixel(1, 2)), 254);

    // Integer un-premultiplying rounds down: 50·255/128 is 99, where Qt's rounding gives 100.
    QImage premultiplied(1, 1, QImage::Format_RGBA8888_Premultiplied);
    // Stored already multiplied by an alpha of 128. Undone with truncation, 100, 50 and 10 become
    // 199, 99 and 19, the bytes C7 63 13.
    premultiplied.setPixel(0, 0, qRgba(100, 50, 10, 128));
    q = PNGQuantizer::encode(premultiplied, 256);
    ASSERT_TRUE(q);
    all = chunks(q->png);
    EXPECT_EQ(find(all, "PLTE")->data, QByteArray("\xc7\x63\x13", 3));
    EXPECT_EQ(find(all, "tRNS")->data, QByteArray("\x80", 1));
}

TEST(PNGQuantizer, RequestsAreClampedToTwoThroughTwoHundredFiftySix) {
    QImage image(20, 20, QImage::Format_RGB32);
    // Red and green move in steps of 8, so each of the 400 colours falls into a bucket of its own.
    for (int i = 0; i < 400; ++i) image.setPixel(i % 20, i / 20, qRgb((i % 20) * 8, (i / 20) * 8, 128));
    // Maps the requested number of entries to the number the palette must have.
    const std::map<int, qsizetype> paletteSizes{{0, 2}, {1, 2}, {2, 2}, {3, 3}, {300, 256}, {1000, 256}};
    for (const auto& [request, entries] : paletteSizes) {
        const std::optional<PNGQuantizer::Result> q = PNGQuantizer::encode(image, request);
        ASSERT_TRUE(q);
        // Counts the distinct colours of the picture, not the entries of the palette.
        EXPECT_EQ(q->colours, 400);
        EXPECT_EQ(find(chunks(q->png), "PLTE")->data.size(), 3 * entries) << request;
        EXPECT_FALSE(QImage::fromData(q->png).isNull());
    }
    EXPECT_EQ(identify(PNGQuantizer::encode(image, 300)->png).substr(0, 4), "3 8 ") << "an 8-bit palette";
    // Fewer distinct colours than asked for: no more entries than colours.
    EXPECT_EQ(find(chunks(PNGQuantizer::encode(filled(4, 4, Qt::red), 256)->png), "PLTE")->data.size(), 3);

    // With 400 colours against a limit of 399 the count still comes back but the PNG stays empty.
    // A null image, below, gives no result at all.
    const std::optional<PNGQuantizer::Result> counted = PNGQuantizer::encode(image, 256, 399);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->colours, 400);
    EXPECT_TRUE(counted->png.isEmpty()) << "more colours than the caller wants a PNG for";
    EXPECT_FALSE(PNGQuantizer::encode(QImage(), 256));
}

TEST(PNGQuantizer, LargeImagesMakeOneValidStream) {
    // Over a megabyte of rows: deflated in several bands that must join into
    // one stream. 200 exact colours come back unchanged.
    QImage image(1500, 1000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The index runs from 0 to 199; its last digit sets red and the rest green, so no two
            // indexes share a colour.
            const int i = (x / 7 + y / 5 * 3) % 200;
            image.setPixel(x, y, qRgb((i % 10) * 24, (i / 10) * 8, 96));
        }
    const std::optional<PNGQuantizer::Result> q = PNGQuantizer::encode(image, 256);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->colours, 200);
    // Each row is 1500 indexes and a filter byte.
    EXPECT_EQ(rawRows(find(chunks(q->png), "IDAT")->data).size(), 1000 * 1501);
    // Converted back first because the PNG is read as an indexed image, while the source is RGB32.
    // The comparison is exact, which works because 200 colours fit into 256 entries.
    EXPECT_EQ(QImage::fromData(q->png).convertToFormat(QImage::Format_RGB32), image);
}

}  // namespace
}  // namespace pelmar::test
