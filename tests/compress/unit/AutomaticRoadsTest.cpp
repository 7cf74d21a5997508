// The pure rules of the clipboard optimiser and of the watcher over the
// desktop's capture folders.
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/core/ClipboardRules.h"
#include "compress/core/SystemCaptures.h"

#include <QtEndian>
#include <zlib.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using SystemCaptures::Kind;

// Pins down the rules for copied pictures and for files in the desktop's capture folders. The
// clipboard checks hand over raw bytes with a claimed type and read the verdict from an optional,
// where no value means the copy is left alone. The capture checks cover three steps: judging a
// name, choosing the two folders, and listing what they hold minus what a predicate reports as
// seen. The tests that need folders make a TempHome of their own, so they share no state.
TEST(ClipboardRules, AGainIsAtMostEightyFivePercent) {
    EXPECT_TRUE(ClipboardRules::isGain(1000, 850));
    EXPECT_FALSE(ClipboardRules::isGain(1000, 851));
    EXPECT_TRUE(ClipboardRules::isGain(100, 85));
    EXPECT_FALSE(ClipboardRules::isGain(100, 86));
    // With both sizes zero, a bare test for at most 85 percent would hold, since 0 is not more
    // than 0. Zero therefore needs a rule of its own.
    EXPECT_FALSE(ClipboardRules::isGain(0, 0)) << "nothing copied, nothing gained";
}

TEST(ClipboardRules, CopiedBytesAreDecodedWithinTheLimits) {
    // A PNG header that claims 100000 × 100000 pixels is refused before
    // anything that size is allocated.
    QByteArray huge = encodedImage(flatUi(16, 16), "png");
    // In a PNG, the width is at byte 16 and the height at byte 20, both big-endian.
    qToBigEndian<quint32>(100000, huge.data() + 16);
    qToBigEndian<quint32>(100000, huge.data() + 20);
    // The header's checksum covers 17 bytes from offset 12, the chunk type and its 13 data bytes,
    // and is stored at 29. It has to be computed after both sizes are written; with a stale one, a
    // decoder could refuse the picture for the checksum and the size limit would go untested.
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + 12), 17)), huge.data() + 29);
    EXPECT_EQ(ClipboardRules::optimised(huge, "image/png", CompressionLevel::balanced), std::nullopt);
    // SVG under a picture's name is not drawn.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'/>";
    EXPECT_EQ(ClipboardRules::optimised(svg, "image/png", CompressionLevel::balanced), std::nullopt);
    EXPECT_EQ(ClipboardRules::optimised("not a picture", "image/png", CompressionLevel::balanced), std::nullopt);

    // A JPEG copy of a flat picture stays a JPEG; the same picture copied as
    // PNG becomes an indexed PNG.
    const QImage flat = flatUi(640, 400);
    // The same picture goes in twice and only the copied format differs, so a different output
    // type must follow from the input.
    const auto fromJpeg = ClipboardRules::optimised(encodedImage(flat, "jpeg", 100), "image/jpeg", CompressionLevel::balanced);
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(ClipboardRules::typeFor(*fromJpeg), "image/jpeg");
    const auto fromPng = ClipboardRules::optimised(encodedImage(flat, "png"), "image/png", CompressionLevel::balanced);
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(ClipboardRules::typeFor(*fromPng), "image/png");
    // Colours may be reduced, but the width and height have to stay.
    EXPECT_EQ(QImage::fromData(fromPng->data).size(), flat.size());
}

TEST(SystemCaptures, CapturesAreKnownByNameAndType) {
    // The English prefix has to open the name in this exact case, while the extension may be in
    // capitals, as .JPG shows. A prefix alone is not enough: "Screenshot notes.txt" has the wrong
    // type and "Screenshot" has none.
    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"Screenshot from 2025-03-07 14-15-00.png", Kind::screenshot},
        {"Screenshot 2025-03-01 at 10.00.00.png", Kind::screenshot},
        {"Screenshot_20250307_141500.JPG", Kind::screenshot},
        {"Screencast from 2025-03-07 14-15-00.webm", Kind::recording},
        {"Screen Recording 2025-03-01 at 10.00.00.mov", Kind::recording},
        {"Screen Recording 2025-03-01.mp4", Kind::recording},
        {"screenshot from 2025-03-07.png", std::nullopt},
        {"Bildschirmfoto vom 2025-03-07.png", std::nullopt},
        {"Screenshot notes.txt", std::nullopt},
        {"Screenshot", std::nullopt},
        {"My Screenshot.png", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(SystemCaptures::kindOf(name), kind) << name;
}

TEST(SystemCaptures, GnomeFoldersWhenTheyExist) {
    TempHome home;
    const fs::path pictures = home / "Pictures", videos = home / "Videos";
    // Nothing exists yet. Screenshots then fall back to the pictures folder itself, while
    // Screencasts is named even though it is missing.
    EXPECT_EQ(SystemCaptures::places(pictures, videos),
              (SystemCaptures::Places{pictures, videos / "Screencasts"}));
    fs::create_directories(pictures / "Screenshots");
    // The same call now answers differently, so the disk has to be looked at on each call; a
    // remembered answer would fail here.
    EXPECT_EQ(SystemCaptures::places(pictures, videos).screenshots, pictures / "Screenshots");
}

TEST(SystemCaptures, ListingKeepsRegularCaptureFilesOnly) {
    TempHome home;
    const fs::path shots = home / "Pictures", casts = home / "Videos/Screencasts";
    // b is written before a, so the sorted result below cannot come from the order of creation.
    writeFile(shots / "Screenshot b.png", "bb");
    writeFile(shots / "Screenshot a.png", "a");
    writeFile(shots / "notes.txt", "text");
    writeFile(casts / "Screencast c.webm", "ccc");
    // The folder and the link below both have names that pass as screenshots, so only their file
    // type can keep them out. The link points to a regular file and must still be skipped.
    fs::create_directories(shots / "Screenshot folder.png");
    fs::create_symlink(shots / "Screenshot a.png", shots / "Screenshot link.png");
    const SystemCaptures::Places places{shots, casts};
    const auto all = SystemCaptures::listing(places, [](const std::string&) { return false; });
    // Screenshots come first, then recordings, each with its size in bytes: the contents are one,
    // two and three letters long.
    EXPECT_EQ(all, (std::vector<SystemCaptures::Entry>{
                       {shots / "Screenshot a.png", 1}, {shots / "Screenshot b.png", 2}, {casts / "Screencast c.webm", 3}}));
    // The predicate receives the full path, and true removes that file, leaving two of three.
    const auto unseen = SystemCaptures::listing(places, [&](const std::string& f) { return f == shots / "Screenshot a.png"; });
    EXPECT_EQ(unseen.size(), 2u);
    // A missing folder counts as empty and must not throw.
    EXPECT_TRUE(SystemCaptures::listing({home / "missing", home / "missing"}, [](const std::string&) { return false; }).empty());
}

}  // namespace
}  // namespace pelmar::test
