// Animated GIFs: decoding with disposal, our writer, and the compressor,
// checked by ImageMagick's identify.
#include "compress/CompressTestSupport.h"
#include "compress/GifFixtures.h"
#include "compress/core/AnimationCompression.h"
#include "compress/core/Dispatch.h"
#include "compress/core/GifFrames.h"
#include "compress/core/GifWriter.h"
#include "compress/core/MediaKind.h"

#include <QColorSpace>
#include <QRandomGenerator>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

QImage filled(QSize size, QRgb colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Premultiplied, so that every transparent pixel is 0, and without the
// colour space a PNG's gamma gives.
QImage pixels(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.setColorSpace(QColorSpace());
    return out;
}

// A file that cannot be opened gives an empty list, so callers assert the frame count before they
// index into it.
std::vector<GifFrame> decodeAll(const fs::path& file) {
    std::vector<GifFrame> frames;
    std::unique_ptr<GifReader> reader = GifReader::open(file, 1 << 24);
    if (!reader) return frames;
    while (std::optional<GifFrame> frame = reader->next()) frames.push_back(std::move(*frame));
    return frames;
}

// identify's frame count, delays (centiseconds) and page sizes.
QStringList identify(const fs::path& file, const char* format) {
    // identify prints the format once per image with nothing in between, so callers end it with a
    // space: "%T " gives "0 10 20 ", which splits into three entries. Without that space the
    // numbers would run together.
    return QString::fromUtf8(runTool("identify", {"-format", format, qs(file)}).out).split(u' ', Qt::SkipEmptyParts);
}

// Where the LZW data of each image lies: the first length byte of its
// sub-blocks and the offset just past its block terminator.
std::vector<std::pair<qsizetype, qsizetype>> imageData(const QByteArray& gif) {
    // The top bit says whether a colour table follows, and the low three bits give its size: 0x87
    // means 2 << 7 = 256 entries of three bytes, 768 in all.
    const auto table = [](quint8 flags) { return (flags & 0x80) ? 3 * (2 << (flags & 7)) : 0; };
    // Expects `at` on a length byte and hops from one to the next until the zero that ends the
    // chain. The cast matters: a plain char may be signed, and a length of 200 would then step
    // backwards.
    const auto skipBlocks = [&gif](qsizetype at) {
        while (at < gif.size() && gif[at] != 0) at += 1 + quint8(gif[at]);
        return at + 1;
    };
    std::vector<std::pair<qsizetype, qsizetype>> images;
    // The signature takes 6 bytes and the screen descriptor 7, with its flags at byte 10; the
    // global colour table, if there is one, comes next. The input has to be a GIF with its header
    // intact.
    qsizetype at = 13 + table(quint8(gif[10]));
    while (at < gif.size() && gif[at] != 0x3B) {
        if (gif[at] == 0x21) {
            // An extension has an introducer and a label before its sub-blocks, so two bytes are
            // skipped.
            at = skipBlocks(at + 2);
        } else {
            // An image descriptor is ten bytes with its flags in the last. Adding the local colour
            // table leaves `at` on the LZW code size.
            at += 10 + table(quint8(gif[at + 9]));
            const qsizetype data = at + 1;  // after the LZW code size
            at = skipBlocks(data);
            images.emplace_back(data, at);
        }
    }
    return images;
}

class AnimationCompressionTest : public CompressTest {};

TEST_F(AnimationCompressionTest, FramesAreCompositedAsViewersShowThem) {
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), green = qRgb(0, 255, 0);
    QImage hole = filled({2, 2}, blue);
    hole.setPixel(1, 1, 0);  // transparent: the red below shows
    const fs::path file = home_ / "d.gif";
    // Each disposal takes effect only when the next frame is drawn, so the disposal of frame 1 is
    // checked in frame 2 and that of frame 2 in frame 3.
    ASSERT_TRUE(writeGif(file, {4, 4},
                         {{filled({4, 4}, red), {}, DISPOSE_DO_NOT, 7},
                          {hole, {1, 1}, DISPOSE_BACKGROUND, 0, true},
                          {filled({1, 1}, green), {0, 0}, DISPOSE_PREVIOUS, 250},
                          {filled({1, 1}, blue), {3, 3}, DISPOSE_DO_NOT, std::nullopt}},
                         std::nullopt));
    const std::vector<GifFrame> frames = decodeAll(file);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].centiseconds, 7);
    EXPECT_EQ(frames[1].image.pixel(1, 1), blue);
    // The hole's own pixel (1, 1) lands at (2, 2) on the screen, as its frame is placed at (1, 1).
    EXPECT_EQ(frames[1].image.pixel(2, 2), red);
    // A stored delay of 0 has to stay apart from a missing one, which the last frame reads back as
    // nullopt.
    EXPECT_EQ(frames[1].centiseconds, 0);
    // The blue square went back to the background: clear.
    EXPECT_EQ(frames[2].image.pixel(1, 1), 0u);
    EXPECT_EQ(frames[2].image.pixel(0, 0), green);
    EXPECT_EQ(frames[2].centiseconds, 250);
    // The green pixel went back to what was before it.
    EXPECT_EQ(frames[3].image.pixel(0, 0), red);
    EXPECT_EQ(frames[3].image.pixel(3, 3), blue);
    EXPECT_EQ(frames[3].centiseconds, std::nullopt);
    EXPECT_EQ(gifStructure(file)->loops, std::nullopt);
    EXPECT_EQ(gifStructure(file)->images, 4);
}

TEST_F(AnimationCompressionTest, TheWriterKeepsEveryPixelOfFewColours) {
    // Frames that move, stand still, turn partly transparent and come back;
    // a band of noise fills the coder's table many times over.
    const QSize size(240, 160);
    std::vector<QImage> frames;
    // A fixed seed gives the same noise on every run.
    QRandomGenerator rng(3);
    for (int i = 0; i < 5; ++i) {
        // QImage's == is false for images of different formats, so the frames take the format they
        // are later compared in.
        QImage frame = ballFrame(size, i, 5).convertToFormat(QImage::Format_ARGB32);
        // Six steps of red, six of blue and a fixed green make at most 36 noise colours, which
        // leaves room in a palette of 256. The exact comparison below relies on no colour being
        // reduced. The band starts one row lower in each frame.
        for (int y = 100 + i; y < 150; ++y)
            for (int x = 0; x < size.width(); ++x) frame.setPixel(x, y, qRgb(int(rng.bounded(6)) * 50, 90, int(rng.bounded(6)) * 50));
        frames.push_back(frame);
    }
    // An exact repeat still has to come back as a frame of its own, with its own delay; the count
    // below would expose a merge.
    frames.push_back(frames.back());
    // A transparent pixel in a GIF lets the picture below show through, so clearing what is
    // already opaque takes a disposal of the earlier frame. The frame added after this one fills
    // the holes again.
    QImage holes = frames.back();
    for (int y = 10; y < 30; ++y)
        for (int x = 5; x < 25; ++x) holes.setPixel(x, y, 0);
    frames.push_back(holes);
    frames.push_back(frames[0]);

    const fs::path file = home_ / "w.gif";
    std::unique_ptr<GifWriter> writer = GifWriter::create(file, size, 3);
    ASSERT_TRUE(writer);
    // The delays run 0, 10, 20 up to 70, so a frame out of place or a lost delay shows.
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(writer->add(frames[i], int(i) * 10));
    ASSERT_TRUE(writer->finish());
    // Destroying an unfinished writer removes its file, as the end of this test shows. The file is
    // therefore checked once the writer is gone, to prove that finish() made it last.
    writer.reset();
    ASSERT_TRUE(fs::exists(file));

    const std::vector<GifFrame> back = decodeAll(file);
    ASSERT_EQ(back.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(back[i].image, frames[i]) << i;
        EXPECT_EQ(back[i].centiseconds, int(i) * 10);
    }
    EXPECT_EQ(gifStructure(file)->loops, 3);
    // ImageMagick reads the same frames: every one coalesced to the screen.
    const QStringList delays = identify(file, "%T ");
    EXPECT_EQ(delays.size(), qsizetype(frames.size()));
    EXPECT_EQ(delays.value(3), "30");
    // Coalescing applies offsets and disposals, so each numbered PNG is a whole screen that can be
    // compared with the frame handed to the writer.
    ASSERT_EQ(runTool("convert", {qs(file), "-coalesce", qs(home_ / "c-%d.png")}).exitCode, 0);
    for (int i = 0; i < int(frames.size()); ++i)
        EXPECT_EQ(pixels(QImage(qs(home_ / ("c-" + std::to_string(i) + ".png")))), pixels(frames[std::size_t(i)])) << i;

    // A writer left unfinished leaves no file; one never replaces a file.
    std::unique_ptr<GifWriter> dropped = GifWriter::create(home_ / "x.gif", size, 0);
    ASSERT_TRUE(dropped && dropped->add(frames[0], 10));
    dropped.reset();
    EXPECT_FALSE(fs::exists(home_ / "x.gif"));
    EXPECT_FALSE(GifWriter::create(file, size, 0));
}

TEST_F(AnimationCompressionTest, ManyColoursAreReducedFramePerFrame) {
    const QSize size(96, 64);
    const fs::path file = home_ / "many.gif";
    std::unique_ptr<GifWriter> writer = GifWriter::create(file, size, 0);
    ASSERT_TRUE(writer);
    // Red differs in every column and green in every row, so all 96 x 64 = 6144 pixels have
    // different colours, far more than the 256 one GIF palette can hold.
    QImage gradient(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) gradient.setPixel(x, y, qRgb(x * 255 / 95, y * 4, (x * y) % 256));
    ASSERT_TRUE(writer->add(gradient, 5) && writer->finish());
    writer.reset();
    const std::vector<GifFrame> back = decodeAll(file);
    ASSERT_EQ(back.size(), 1u);
    int worst = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = gradient.pixel(x, y), b = back[0].image.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    // The limit holds for the worst single channel of any pixel, not for an average, so one badly
    // matched colour is enough to fail.
    EXPECT_LE(worst, 40);
}

TEST_F(AnimationCompressionTest, StrongDropsEveryOtherFrameAndKeepsThePlayingTime) {
    const QSize size(640, 400);
    std::vector<GifFixtureFrame> frames;
    // Twelve frames of 8 centiseconds play for 96; the six that strong keeps must last 16 each to
    // fill the same time.
    for (int i = 0; i < 12; ++i) frames.push_back({ballFrame(size, i, 12), {}, DISPOSE_DO_NOT, 8});
    const fs::path anim = home_ / "anim.gif";
    ASSERT_TRUE(writeGif(anim, size, frames));
    EXPECT_EQ(mediaKindOf(anim), MediaKind::animation);

    std::vector<double> progress;
    const auto r = Capture::compressAny(anim, CompressionLevel::strong, [&](double f) { progress.push_back(f); }).result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "anim-compressed.gif");
    // Half the frames at 480x300 instead of 640x400 leave 0.5 x 0.5625, or about 28% of the
    // pixels, which is already below a third.
    EXPECT_LT(r->after, r->before / 3);
    EXPECT_EQ(identify(r->url, "%T "), QStringList(6, QStringLiteral("16")));
    EXPECT_EQ(identify(r->url, "%Wx%H ").value(0), "480x300");
    // Progress is reported once per kept frame, not per source frame, and ends on exactly 1.
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress.back(), 1.0);
    // Both files stay in the output folder to be looked at. Overwriting is needed because
    // copy_file otherwise fails when an earlier run left its copies there.
    fs::create_directories(outputDir() / "compress");
    fs::copy_file(anim, outputDir() / "compress/anim.gif", fs::copy_options::overwrite_existing);
    fs::copy_file(r->url, outputDir() / "compress/anim-compressed.gif", fs::copy_options::overwrite_existing);

    // Light neither drops nor shrinks; it writes the frames again.
    const auto light = Capture::compressAnimation(anim, CompressionLevel::light, {});
    ASSERT_TRUE(light);
    EXPECT_EQ(identify(light->url, "%T ").size(), 12);
    EXPECT_EQ(identify(light->url, "%Wx%H ").value(0), "640x400");
    EXPECT_EQ(gifStructure(light->url)->loops, 0);
}

TEST_F(AnimationCompressionTest, LimitsCountAndOneFrameTakesTheStillRoad) {
    // The rows sit on either side of each limit. Strong keeps all 8 frames, but of 9 it keeps 5,
    // the first now lasting 10 + 10 = 20. Balanced drops none; it leaves a width of 800 alone and
    // brings 801 down to 800, where the height of 20 rounds back to 20.
    const struct {
        int frames;
        CompressionLevel level;
        QSize size;
        int keptFrames;
        QString keptSize;
        const char* delay;
    } cases[] = {
        {8, CompressionLevel::strong, {100, 20}, 8, "100x20", "10"},
        {9, CompressionLevel::strong, {100, 20}, 5, "100x20", "20"},
        {9, CompressionLevel::balanced, {800, 20}, 9, "800x20", "10"},
        {3, CompressionLevel::balanced, {801, 20}, 3, "800x20", "10"},
    };
    for (const auto& c : cases) {
        std::vector<GifFixtureFrame> frames;
        // No graphic control block: a tenth of a second each.
        for (int i = 0; i < c.frames; ++i) frames.push_back({ballFrame(c.size, i, c.frames), {}, 0, std::nullopt});
        // Two cases have nine frames, so the width is needed to keep the file names apart.
        const fs::path file = home_ / ("n" + std::to_string(c.frames) + "-" + std::to_string(c.size.width()) + ".gif");
        ASSERT_TRUE(writeGif(file, c.size, frames, std::nullopt));
        const auto r = Capture::compressAnimation(file, c.level, {});
        ASSERT_TRUE(r) << file;
        const QStringList delays = identify(r->url, "%T ");
        EXPECT_EQ(delays.size(), c.keptFrames) << file;
        EXPECT_EQ(delays.value(0), c.delay) << file;
        EXPECT_EQ(identify(r->url, "%Wx%H ").value(0), c.keptSize) << file;
        EXPECT_EQ(gifStructure(r->url)->loops, 0) << "no loop count: loop for ever";
    }
    const fs::path still = home_ / "still.gif";
    ASSERT_TRUE(writeGif(still, {300, 200}, {{ballFrame({300, 200}, 0, 1), {}, DISPOSE_DO_NOT, 10}}));
    const auto r = Capture::compressAnimation(still, CompressionLevel::balanced, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "still-compressed.png");
    // The bare signature has no screen descriptor or image after it, and the call returns no
    // result.
    EXPECT_FALSE(Capture::compressAnimation(put("bad.gif", "GIF89a"), CompressionLevel::balanced, {}));
}

TEST_F(AnimationCompressionTest, ADamagedGifIsLeftAsItIs) {
    const QSize size(320, 200);
    std::vector<GifFixtureFrame> frames;
    for (int i = 0; i < 10; ++i) frames.push_back({ballFrame(size, i, 10), {}, DISPOSE_DO_NOT, 8});
    const fs::path whole = home_ / "whole.gif";
    ASSERT_TRUE(writeGif(whole, size, frames));
    const QByteArray bytes = QByteArray::fromStdString(readFile(whole));
    // Offsets are taken from the whole file, before any damage, and the count is asserted because
    // images 0, 6 and 9 are indexed below.
    const auto images = imageData(bytes);
    ASSERT_EQ(images.size(), 10u);

    // Codes past the table in the seventh image: the structure is sound,
    // decoding is not. Cut off in the middle of the seventh. Cut off right
    // after the last image, without its trailer. Damaged in its first image.
    QByteArray garbled = bytes;
    // Only the payload is overwritten; the length bytes stay, so the chain of sub-blocks can still
    // be walked. The terminator sits at second - 1, and the loop condition stops there.
    for (qsizetype at = images[6].first; at + 1 < images[6].second; at += 1 + quint8(garbled[at]))
        for (qsizetype i = at + 1; i <= at + quint8(garbled[at]); ++i) garbled[i] = char(0xff);
    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {
        {"garbled.gif", garbled},
        {"cut.gif", bytes.left((images[6].first + images[6].second) / 2)},
        {"untrailed.gif", bytes.left(images[9].second)},
        {"first.gif", bytes.left((images[0].first + images[0].second) / 2)},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        const fs::path file = put(d.name, d.bytes);
        // Strong drops every other one of these ten frames and still has to refuse the file, as
        // light does.
        for (CompressionLevel level : {CompressionLevel::light, CompressionLevel::strong}) {
            // A fresh string for each run, so that a reason left by the run before cannot satisfy
            // the check.
            const auto why = std::make_shared<QString>();
            EXPECT_EQ(Capture::compressAny(file, level, {}, {}, Capture::TaskPriority::userInitiated, why).result(), std::nullopt);
            EXPECT_EQ(*why, QStringLiteral("“%1” is damaged").arg(QString::fromLatin1(d.name)));
        }
        EXPECT_EQ(readFile(file), d.bytes.toStdString());
    }
    EXPECT_TRUE(scratchEntries().empty()) << "no output left behind";
    // The whole file still goes through.
    const auto why = std::make_shared<QString>();
    // The undamaged source passes with the same call, so the refusals above come from the damage
    // and not from the fixture; a success leaves the reason empty.
    EXPECT_TRUE(Capture::compressAny(whole, CompressionLevel::strong, {}, {}, Capture::TaskPriority::userInitiated, why).result());
    EXPECT_TRUE(why->isEmpty());
}

}  // namespace
}  // namespace pelmar::test
