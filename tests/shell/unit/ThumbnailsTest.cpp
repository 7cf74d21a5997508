/*
 * Exercises thumbnail making from the outside, by asking for a file at a size and checking the
 * pixels, display size and cache files that result. The first tests pass plain values to the cache
 * name builder and touch no files. The others write an image, movie or document under a temporary
 * home, call a helper that blocks until the asynchronous completion arrives, and inspect the
 * answer. Thumbnails are remembered both in memory and on disk, so a test that wants to reach the
 * disk copy or the file itself must first drop the layers in front of it.
 */
#include "shell/Thumbnails.h"
#include "shell/core/FileWork.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using pelmar::Capture::Thumbnail;
using pelmar::Capture::thumbnailCacheName;

namespace {

// ---- cache names ----------------------------------------------------------

struct NameCase {
    const char* label;
    // File name without its extension, before unsuitable characters are replaced.
    std::string stem;
    std::uint64_t bytes;
    std::int64_t mtime;
    // A double, since callers may ask for fractional sizes; only the whole part reaches the name,
    // so 74.9 gives 74.
    double maxPixel;
    std::string expected;
};

// The name is stem, byte count, modification time and size joined by dashes. A negative time keeps
// its own sign, which is why -5 shows up as a double dash.
const NameCase kNames[] = {
    {"screenshot", "pelmar 2025-03-07 141502", 51234, 1741356902, 74, "pelmar 2025-03-07 141502-51234-1741356902-74.jpg"},
    {"fractionTruncated", "a", 1, 2, 74.9, "a-1-2-74.jpg"},
    {"colonAndSlash", "a:b/c", 7, 8, 400, "a_b_c-7-8-400.jpg"},
    {"unreadable", "gone", 0, 0, 96, "gone-0-0-96.jpg"},
    {"negativeTime", "old", 3, -5, 96, "old-3--5-96.jpg"},
};

class CacheNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CacheNames, BuildsFromStemSizeTimeAndSize) {
    const NameCase& c = GetParam();
    EXPECT_EQ(thumbnailCacheName(c.stem, c.bytes, c.mtime, c.maxPixel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Thumbnails, CacheNames, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ThumbnailNames, LongStemIsCutOnACharacterBoundaryWithin255Bytes) {
    std::string stem;
    // Gives a stem of 400 bytes, well beyond what a 255-byte file name can hold.
    for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";  // "é", two bytes each
    const std::string name = thumbnailCacheName(stem, 123456789, 1700000000, 400);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with("-123456789-1700000000-400.jpg"));
    // The suffix takes 29 bytes, so at most 226 remain for the stem. Cutting must shorten the stem
    // only, because the suffix is what tells sizes and file states apart.
    const std::string kept = name.substr(0, name.size() - std::string("-123456789-1700000000-400.jpg").size());
    EXPECT_EQ(kept.size() % 2, 0u) << "a two-byte character was split";
    // Guards against passing by cutting far too much: with the even length required above, 202 to
    // 226 bytes are accepted.
    EXPECT_GT(kept.size(), 200u);
}

// ---- fixtures -------------------------------------------------------------

void writeImage(const fs::path& path, const QImage& image, const char* format) {
    // QImage::save does not create missing folders.
    fs::create_directories(path.parent_path());
    // ASSERT macros need a function returning void, and a failure here leaves this helper but not
    // the test that called it.
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
}

QImage halves(int w, int h, QColor left, QColor right) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(left);
    QPainter p(&image);
    // The right part takes what the integer division leaves over, so an odd width is still
    // covered: 5 splits into 2 and 3.
    p.fillRect(w / 2, 0, w - w / 2, h, right);
    return image;
}

// JPEG bytes with an EXIF orientation tag inserted after the start marker.
QByteArray jpegWithOrientation(const QImage& image, uint8_t orientation) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(image);
    // The length 34 counts itself (2), the Exif marker (6), the TIFF header (8), the entry count
    // (2), one entry (12) and the closing offset (4), but not the two marker bytes. The entry is
    // tag 0x0112 as one 16-bit value, which sits in the first half of its four-byte field. Adding
    // an entry means changing both the length and the count.
    const char exif[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                         'M', 'M', 0, 42, 0, 0, 0, 8,  // big-endian TIFF header, IFD at 8
                         0, 1,                         // one entry
                         0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<char>(orientation), 0, 0,
                         0, 0, 0, 0};  // no next IFD
    // Offset 2 is just past the two-byte start marker. The size is passed explicitly because the
    // segment contains zero bytes that would end a C string.
    bytes.insert(2, QByteArray(exif, sizeof exif));
    return bytes;
}

void setMtime(const fs::path& path, time_t seconds) {
    // Access and modification time both get whole seconds, so the value in a cache name can be
    // predicted exactly.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Keeps size and modification time but spoils the pixels, so any later
// answer must come from a cache.
void spoil(const fs::path& path) {
    // The times must be read before the write below, which changes them.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    pelmar::test::writeFile(path, std::string(static_cast<size_t>(st.st_size), 'x'));
    // Puts back the full timestamps, nanoseconds included, so the file looks untouched to anything
    // that compares size and time.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool makeMovie(const fs::path& path, const char* size) {
    QProcess ffmpeg;
    // One second of a generated test pattern at ten frames per second; ffmpeg with libx264 must be
    // on the path.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", QString("testsrc=size=%1:rate=10").arg(size),
                            "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                            QString::fromStdString(path.string())});
    // waitForFinished is false when the program could not start or overran a minute. Having
    // finished is not enough, so a crash or a non-zero exit code counts as failure too.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

struct Answer {
    // Empty when the completion delivered nothing, and also when no completion came in time; the
    // second case is reported separately as a test failure.
    std::optional<Thumbnail> thumbnail;
    bool offCaller = false;
};

// Asks for one thumbnail and waits for its completion.
Answer request(const fs::path& file, double maxPixel) {
    struct Shared {
        std::mutex mutex;
        std::optional<Answer> answer;
    };
    // Shared ownership keeps the mutex and answer alive for a completion that arrives after the
    // wait has given up and this function has returned.
    auto shared = std::make_shared<Shared>();
    QThread* caller = QThread::currentThread();
    pelmar::Capture::thumbnail(file, maxPixel, [shared, caller](std::optional<Thumbnail> t) {
        std::lock_guard lock(shared->mutex);
        shared->answer = Answer{std::move(t), QThread::currentThread() != caller};
    });
    const bool arrived = pelmar::test::waitUntil([&] {
        // The completion may run on another thread, so the answer is read under the same lock that
        // it is written under.
        std::lock_guard lock(shared->mutex);
        return shared->answer.has_value();
    }, std::chrono::seconds(60));
    EXPECT_TRUE(arrived) << "no completion for " << file;
    std::lock_guard lock(shared->mutex);
    // After a timeout this yields an empty Answer instead of reading an unset optional, so the
    // test can go on to fail at its own check.
    return shared->answer.value_or(Answer{});
}

std::vector<std::string> cacheFiles() {
    std::vector<std::string> names;
    const fs::path folder = pelmar::Capture::thumbnailCacheFolder();
    // This form of directory_iterator throws if the folder does not exist, so tests expecting an
    // empty cache also depend on the folder being there.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

class Thumbnails : public ::testing::Test {
protected:
    // Remembered thumbnails would otherwise carry over from an earlier test in the same process.
    void SetUp() override { pelmar::Capture::dropThumbnailMemory(); }
    pelmar::test::TempHome home;
    // Must stay declared after home, since members are initialised in declaration order and this
    // one reads it.
    fs::path dir = home / "files";
};

// ---- behaviour ------------------------------------------------------------

TEST_F(Thumbnails, LargeScreenshotIsScaledToTwiceTheSizeAndShownAtHalf) {
    const fs::path file = dir / "pelmar 2025-03-07 141502.png";
    writeImage(file, halves(3000, 2000, Qt::red, Qt::blue), "png");

    const Answer a = request(file, 74);
    ASSERT_TRUE(a.thumbnail);
    EXPECT_TRUE(a.offCaller);
    // The box is 2 x 74 = 148 pixels, and 148 x 2000 / 3000 = 98.7 becomes 99. Halving 99 for
    // display drops the half and gives 49.
    EXPECT_EQ(a.thumbnail->image.size(), QSize(148, 99));
    EXPECT_EQ(a.thumbnail->size, QSize(74, 49));
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{thumbnailCacheName(file, 74)});
    EXPECT_EQ(pelmar::Capture::thumbnailCacheFolder(), home / ".cache/pelmar/Thumbnails");
}

TEST_F(Thumbnails, PalettePicturesAreScaledSmoothly) {
    // One-pixel stripes of two colours in a palette PNG: scaled in the
    // palette they would come out as stripes of one colour or the other.
    QImage stripes(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb*>(stripes.scanLine(y)), stripes.width(),
                    y % 2 ? qRgb(250, 250, 250) : qRgb(20, 20, 120));
    const fs::path file = dir / "stripes.png";
    writeImage(file, stripes.convertToFormat(QImage::Format_Indexed8), "png");
    // The rest proves something only if the file really reads back with a palette.
    ASSERT_EQ(QImage(QString::fromStdString(file.string())).format(), QImage::Format_Indexed8);
    const Answer a = request(file, 100);
    ASSERT_TRUE(a.thumbnail);
    const QImage& image = a.thumbnail->image;
    EXPECT_EQ(image.size(), QSize(200, 133));
    // Every pixel is the blend of the two, as averaging them gives.
    int worst = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The averages are (250 + 20) / 2 = 135 for red and (250 + 120) / 2 = 185 for blue. A
            // pixel taken from one stripe would be 115 off in red, far outside the tolerance of
            // 20.
            worst = std::max({worst, std::abs(qRed(c) - 135), std::abs(qBlue(c) - 185)});
        }
    EXPECT_LE(worst, 20);

    // A small one comes in full colour too: it is scaled again where shown.
    const fs::path small = dir / "small-stripes.png";
    writeImage(small, stripes.copy(0, 0, 120, 80).convertToFormat(QImage::Format_Indexed8), "png");
    const Answer b = request(small, 100);
    ASSERT_TRUE(b.thumbnail);
    // 120 x 80 already fits the 200-pixel box, so the size is kept and only the palette goes.
    EXPECT_EQ(b.thumbnail->image.size(), QSize(120, 80));
    EXPECT_EQ(b.thumbnail->image.colorCount(), 0) << "no colour table";
}

TEST_F(Thumbnails, SmallImageIsNotEnlarged) {
    const fs::path file = dir / "tiny.png";
    writeImage(file, halves(40, 30, Qt::red, Qt::blue), "png");
    const Answer a = request(file, 74);
    ASSERT_TRUE(a.thumbnail);
    EXPECT_EQ(a.thumbnail->image.size(), QSize(40, 30));
    // Display size is half the pixels even when nothing was scaled, so this shows smaller than the
    // 74 asked for.
    EXPECT_EQ(a.thumbnail->size, QSize(20, 15));
}

TEST_F(Thumbnails, MemoryThenDiskThenFile) {
    const fs::path file = dir / "shot.png";
    writeImage(file, halves(600, 400, Qt::red, Qt::blue), "png");
    const Answer first = request(file, 74);
    ASSERT_TRUE(first.thumbnail);

    spoil(file);  // same size and second, unreadable pixels
    const Answer fromMemory = request(file, 74);
    ASSERT_TRUE(fromMemory.thumbnail);
    EXPECT_EQ(*fromMemory.thumbnail, *first.thumbnail);

    pelmar::Capture::dropThumbnailMemory();  // as after a relaunch
    const Answer fromDisk = request(file, 74);
    ASSERT_TRUE(fromDisk.thumbnail);
    // The disk copy is a JPEG and therefore lossy, so sizes and a rough colour are compared rather
    // than equality with the first answer.
    EXPECT_EQ(fromDisk.thumbnail->image.size(), QSize(148, 99));
    EXPECT_EQ(fromDisk.thumbnail->size, QSize(74, 49));
    // Well inside the red half, which ends near x = 74, so blending at the edge does not matter.
    const QColor left = fromDisk.thumbnail->image.pixelColor(10, 50);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);

    pelmar::Capture::dropThumbnailMemory();
    // The name can still be worked out from the spoiled file because its size and time were kept.
    fs::remove(home / ".cache/pelmar/Thumbnails" / thumbnailCacheName(file, 74));
    EXPECT_FALSE(request(file, 74).thumbnail) << "the spoiled file itself cannot be decoded";
}

TEST_F(Thumbnails, SizesAndTouchesMakeNewEntriesAndKeepOldOnes) {
    const fs::path file = dir / "shot.png";
    writeImage(file, halves(600, 400, Qt::red, Qt::blue), "png");
    setMtime(file, 1700000000);
    const std::string size = std::to_string(fs::file_size(file));
    ASSERT_TRUE(request(file, 74).thumbnail);
    ASSERT_TRUE(request(file, 400).thumbnail);
    setMtime(file, 1700000001);
    ASSERT_TRUE(request(file, 74).thumbnail);

    // Text order puts 400 before 74, as '4' sorts before '7'. The entry for the earlier time stays
    // beside the new one.
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{
                                "shot-" + size + "-1700000000-400.jpg",
                                "shot-" + size + "-1700000000-74.jpg",
                                "shot-" + size + "-1700000001-74.jpg",
                            }));
}

TEST_F(Thumbnails, ColonInNameAndSameStemShareTheRules) {
    const QImage image = halves(60, 40, Qt::red, Qt::blue);
    writeImage(dir / "a:b.png", image, "png");
    writeImage(dir / "a.png", image, "png");
    fs::copy_file(dir / "a.png", dir / "a.jpg");  // same bytes under another extension
    setMtime(dir / "a.png", 1700000000);
    setMtime(dir / "a.jpg", 1700000000);

    ASSERT_TRUE(request(dir / "a:b.png", 96).thumbnail);
    ASSERT_TRUE(request(dir / "a.png", 96).thumbnail);
    ASSERT_TRUE(request(dir / "a.jpg", 96).thumbnail);
    const auto files = cacheFiles();
    // Three requests leave two entries: a.png and a.jpg agree in stem, size and time, and the
    // extension is not part of the name.
    ASSERT_EQ(files.size(), 2u);
    // '-' sorts before '_', which fixes the order of the two names.
    EXPECT_TRUE(files[0].starts_with("a-")) << files[0];
    EXPECT_TRUE(files[1].starts_with("a_b-")) << files[1];
}

TEST_F(Thumbnails, RotatedPhotoComesOutUpright) {
    const fs::path file = dir / "photo.jpg";
    // Stored 200 x 100, red left and blue right; orientation 6 shows it turned
    // a quarter clockwise: 100 x 200 with red on top.
    pelmar::test::writeFile(file, jpegWithOrientation(halves(200, 100, Qt::red, Qt::blue), 6).toStdString());
    const Answer a = request(file, 74);
    ASSERT_TRUE(a.thumbnail);
    // Turned upright the photo is 100 x 200, so the height fills the 148-pixel box and the width
    // becomes 74. Ignoring the tag would give 148 x 74.
    EXPECT_EQ(a.thumbnail->image.size(), QSize(74, 148));
    EXPECT_GT(a.thumbnail->image.pixelColor(37, 10).red(), 200);
    EXPECT_GT(a.thumbnail->image.pixelColor(37, 138).blue(), 200);
}

TEST_F(Thumbnails, MovieGetsAFrameAtTheAskedSize) {
    const fs::path file = dir / "clip.mp4";
    fs::create_directories(dir);
    ASSERT_TRUE(makeMovie(file, "320x240"));
    const Answer a = request(file, 74);
    ASSERT_TRUE(a.thumbnail);
    // A fresh movie thumbnail reports the full square asked for, although its 4:3 frame is 148 x
    // 111 pixels.
    EXPECT_EQ(a.thumbnail->size, QSize(74, 74));
    EXPECT_EQ(a.thumbnail->image.size(), QSize(148, 111));
    EXPECT_GT(a.thumbnail->image.pixelColor(74, 55).alpha(), 0);

    pelmar::Capture::dropThumbnailMemory();
    const Answer again = request(file, 74);
    ASSERT_TRUE(again.thumbnail);
    // The square is not kept on disk, so the size now follows from the pixels: 148 x 111 halves to
    // 74 x 55.
    EXPECT_EQ(again.thumbnail->size, QSize(74, 55)) << "read back from disk: half its pixel size";
}

TEST_F(Thumbnails, SvgIsDrawnToTheBox) {
    const fs::path file = dir / "mark.svg";
    pelmar::test::writeFile(file, R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
        <rect width="10" height="10" fill="#ff0000"/><rect x="10" width="10" height="10" fill="#0000ff"/></svg>)");
    const Answer a = request(file, 74);
    ASSERT_TRUE(a.thumbnail);
    // Unlike the tiny PNG, a 20 x 10 drawing is enlarged to fill the box, keeping its 2:1 shape.
    EXPECT_EQ(a.thumbnail->image.size(), QSize(148, 74));
    EXPECT_EQ(a.thumbnail->size, QSize(74, 37));
    EXPECT_GT(a.thumbnail->image.pixelColor(20, 37).red(), 200);
    EXPECT_GT(a.thumbnail->image.pixelColor(128, 37).blue(), 200);
}

TEST_F(Thumbnails, OtherKindsGetAnIconThatIsNeverCached) {
    const fs::path file = dir / "notes.xyzzy";
    pelmar::test::writeFile(file, "hello");
    const Answer a = request(file, 96);
    ASSERT_TRUE(a.thumbnail);
    EXPECT_EQ(a.thumbnail->size, QSize(96, 96));
    EXPECT_EQ(a.thumbnail->image.size(), QSize(192, 192));
    // An answer was given, yet nothing was written to disk.
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(Thumbnails, BrokenDocumentFallsBackToItsIcon) {
    const fs::path file = dir / "broken.pdf";
    pelmar::test::writeFile(file, "%PDF-1.4 not really");
    const Answer a = request(file, 74);
    ASSERT_TRUE(a.thumbnail);
    // The square size is that of the icon, and as with other icons no cache file is left behind.
    EXPECT_EQ(a.thumbnail->size, QSize(74, 74));
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(Thumbnails, EveryRequestCompletesExactlyOnceOffTheCaller) {
    fs::create_directories(dir);
    writeImage(dir / "a.png", halves(800, 600, Qt::red, Qt::blue), "png");
    writeImage(dir / "b.jpg", halves(640, 480, Qt::green, Qt::blue), "jpeg");
    pelmar::test::writeFile(dir / "broken.png", "not a png");
    pelmar::test::writeFile(dir / "c.txt", "text");
    // Mixes readable, broken, plain and missing files, so that failing requests are held to the
    // same rule as successful ones.
    const fs::path files[] = {dir / "a.png", dir / "b.jpg", dir / "missing.png", dir / "missing.mp4",
                              dir / "broken.png", dir / "c.txt", dir / "missing.pdf"};

    constexpr int kRounds = 6;
    const int total = kRounds * static_cast<int>(std::size(files));
    // One counter per request, 6 x 7 = 42, starting at zero. Shared ownership lets late
    // completions count safely after the test body has ended.
    auto calls = std::make_shared<std::vector<std::atomic<int>>>(total);
    auto onCaller = std::make_shared<std::atomic<int>>(0);
    QThread* caller = QThread::currentThread();
    int n = 0;
    for (int round = 0; round < kRounds; ++round)
        for (const auto& file : files) {
            const int slot = n++;
            // Sizes alternate by round, so the same file and size come up three times and may
            // overlap with work still running.
            pelmar::Capture::thumbnail(file, round % 2 ? 74 : 400, [calls, onCaller, caller, slot](auto) {
                ++(*calls)[slot];
                if (QThread::currentThread() == caller) ++*onCaller;
            });
        }
    ASSERT_TRUE(pelmar::test::waitUntil([&] {
        // Accepts more than one call on purpose: waiting for exactly one could turn a duplicate
        // into a timeout, while the check below names the request.
        return std::all_of(calls->begin(), calls->end(), [](const auto& c) { return c.load() >= 1; });
    }, std::chrono::seconds(60)));
    // Gives remaining background work time to end, so that a second completion still on its way is
    // counted before the exact check.
    pelmar::FileWork::waitForDone(10000);
    for (int i = 0; i < total; ++i) EXPECT_EQ((*calls)[i].load(), 1) << "request " << i;
    EXPECT_EQ(onCaller->load(), 0);
}

}  // namespace
