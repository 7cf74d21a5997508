// Levels, media kinds and conversion targets.
#include "compress/CompressTestSupport.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/ConvertTarget.h"
#include "compress/core/GifFrames.h"
#include "compress/core/MediaKind.h"

#include <gif_lib.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// A GIF of `frames` 2×2 images, written with giflib.
void writeGif(const fs::path& file, int frames) {
    // giflib does not create folders, so the parent has to exist before the file is opened.
    fs::create_directories(file.parent_path());
    int error = 0;
    // The second argument concerns existing files: false lets giflib overwrite one. A failed
    // ASSERT in this helper returns from the helper only, and the calling test goes on.
    GifFileType* gif = EGifOpenFileName(file.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    // giflib makes colour maps only in sizes that are powers of two. Two entries are enough for
    // the black and white pixels of the row below.
    ColorMapObject* map = GifMakeMapObject(2, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, 2, 2, 1, 0, map), GIF_OK);
    GifPixelType row[2] = {0, 1};
    for (int f = 0; f < frames; ++f) {
        // A null map makes the frame use the global one set in the screen descriptor. No delay or
        // loop extension is written, so the number of images is the one thing that sets a moving
        // file apart from a still one.
        ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr), GIF_OK);
        for (int y = 0; y < 2; ++y) ASSERT_EQ(EGifPutLine(gif, row, 2), GIF_OK);
    }
    // The screen descriptor took its own copy of the map, so this one has to be freed here.
    // Closing the file then writes the trailer that completes the GIF.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

using KindsTest = CompressTest;

TEST_F(KindsTest, SavedLevelFallsBackToBalanced) {
    EXPECT_EQ(savedCompressionLevel(), CompressionLevel::balanced) << "absent";
    // Besides the three valid numbers, the table stores values just below and well above the
    // range, and a string. The string "2" gives balanced and not strong, so a value of the wrong
    // type is not converted.
    const struct {
        QVariant stored;
        CompressionLevel level;
    } cases[] = {{qint64(0), CompressionLevel::light},   {qint64(1), CompressionLevel::balanced},
                 {qint64(2), CompressionLevel::strong},  {qint64(7), CompressionLevel::balanced},
                 {qint64(-1), CompressionLevel::balanced}, {QString("2"), CompressionLevel::balanced}};
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults_->set("compressionLevel", c.stored));
        EXPECT_EQ(savedCompressionLevel(), c.level) << c.stored.toString().toStdString();
    }
    EXPECT_EQ(compressionLevel(2), CompressionLevel::strong);
    // The plain conversion reports an unknown number as no level; the fallback to balanced belongs
    // to reading the saved setting.
    EXPECT_EQ(compressionLevel(3), std::nullopt);
    EXPECT_EQ(compressionLevel(-1), std::nullopt);
    EXPECT_EQ(title(CompressionLevel::light), "Light");
    EXPECT_EQ(parameters(CompressionLevel::balanced).imageMaxSide, 2560);
    EXPECT_EQ(parameters(CompressionLevel::strong).paletteSize, 96);
    EXPECT_EQ(parameters(CompressionLevel::light).jpegQuality, 0.82);
    EXPECT_EQ(parameters(CompressionLevel::light).imageMaxSide, 0) << "the source's own size";
}

TEST_F(KindsTest, KindsByExtensionTypeAndFrames) {
    const fs::path dir = home_ / "files";
    writeGif(dir / "still.gif", 1);
    writeGif(dir / "moving.gif", 3);
    // Starts with a GIF signature but holds no readable images. It still has to count as an image,
    // as does the empty file below.
    writeFile(dir / "broken.gif", "GIF89a not really");
    writeFile(dir / "Fake.GIF", "");
    // Only the four GIFs exist on disk, so the other names are classified without any content. No
    // kind at all differs from other: an installer or source file gets none, while an unknown or
    // absent extension gives other. A leading dot does not settle it, as .notes.md is text and
    // .hidden.png has no kind.
    const struct {
        const char* name;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"Report.PDF", MediaKind::pdf},          {"logo.SVG", MediaKind::svg},
        {"Book.epub", MediaKind::archive},       {"Design.sketch", MediaKind::archive},
        {"README.markdown", MediaKind::text},    {"data.JSON", MediaKind::text},
        {".notes.md", MediaKind::text},          {"backup.tar.gz", std::nullopt},
        {"Installer.dmg", std::nullopt},         {"Tool.app", std::nullopt},
        {".hidden.png", std::nullopt},           {".DS_Store", std::nullopt},
        {"still.gif", MediaKind::image},         {"moving.gif", MediaKind::animation},
        {"broken.gif", MediaKind::image},        {"Fake.GIF", MediaKind::image},
        {"movie.mov", MediaKind::video},         {"song.mp3", MediaKind::audio},
        {"letter.rtf", std::nullopt},            {"table.csv", std::nullopt},
        {"page.html", std::nullopt},             {"main.cpp", std::nullopt},
        {"feed.xml", std::nullopt},              {"bundle.tar", std::nullopt},
        {"tool.deb", std::nullopt},              {"disk.iso", std::nullopt},
        {"thing.xyz", MediaKind::other},         {"Makefile", MediaKind::other},
        {"blob.bin", MediaKind::other},          {"photo.HEIC", MediaKind::image},
        {"photo.webp", MediaKind::image},        {"shot.png", MediaKind::image},
        {"clip.ts", MediaKind::video},           {"clip.webm", MediaKind::video},
        {"clip.mkv", MediaKind::video},          {"voice.opus", MediaKind::audio},
        {"track.flac", MediaKind::audio},        {"tune.m4a", MediaKind::audio},
    };
    for (const auto& c : cases) EXPECT_EQ(mediaKindOf(dir / c.name), c.kind) << c.name;
    // The second argument is a ceiling: three images under a ceiling of 10 are counted as 3, while
    // a ceiling of 2 gives 2, which is already enough to tell moving from still.
    EXPECT_EQ(gifImageCount(dir / "moving.gif", 10), 3);
    EXPECT_EQ(gifImageCount(dir / "moving.gif", 2), 2) << "stops counting early";
    // A file that cannot be opened gives no count, which callers can tell from a count of zero.
    EXPECT_EQ(gifImageCount(dir / "missing.gif", 2), std::nullopt);
    EXPECT_EQ(name(MediaKind::animation), "animation");
}

TEST_F(KindsTest, SavedTargetIsOneOfTheKindsTargets) {
    EXPECT_EQ(savedConvertTarget(MediaKind::video), ConvertTarget::mp4) << "nothing stored";
    EXPECT_EQ(savedConvertTarget(MediaKind::audio), ConvertTarget::m4a);
    EXPECT_EQ(savedConvertTarget(MediaKind::pdf), ConvertTarget::png) << "a kind without targets";
    // Saving does not check the target against the kind, so the unsuitable value really is stored,
    // as the next line shows. The check happens on reading, which then falls back to the kind's
    // default.
    saveConvertTarget(ConvertTarget::png, MediaKind::video);
    EXPECT_EQ(defaults_->string("convertTargetsvideo"), QString("png"));
    EXPECT_EQ(savedConvertTarget(MediaKind::video), ConvertTarget::mp4) << "png is not a video target";
    saveConvertTarget(ConvertTarget::gif, MediaKind::video);
    EXPECT_EQ(savedConvertTarget(MediaKind::video), ConvertTarget::gif);
    // Writes the raw string past saveConvertTarget, which could not produce it. The expected jpg
    // is the default for images and not a reading of "JPG"; the heic stored next shows that a
    // valid string is honoured.
    ASSERT_TRUE(defaults_->set("convertTargetsimage", QString("JPG")));
    EXPECT_EQ(savedConvertTarget(MediaKind::image), ConvertTarget::jpg) << "upper case is no target";
    ASSERT_TRUE(defaults_->set("convertTargetsimage", QString("heic")));
    EXPECT_EQ(savedConvertTarget(MediaKind::image), ConvertTarget::heic);
    EXPECT_EQ(convertTarget("JPG"), std::nullopt);
    EXPECT_EQ(label(ConvertTarget::m4a), "M4A");
    // The vectors are compared in order, so this fixes the sequence of the targets as well as the
    // set.
    EXPECT_EQ(convertTargets(MediaKind::animation),
              (std::vector{ConvertTarget::jpg, ConvertTarget::png, ConvertTarget::heic}));
    EXPECT_TRUE(convertTargets(MediaKind::archive).empty());
}

}  // namespace
}  // namespace pelmar::test
