// Files that anyone may put in the library: FIFOs under a picture's name,
// playlists dressed as movies, headers claiming absurd sizes, compressed SVG
// bombs. None may block a reader, and none may cost more than a small file.
#include "shell/Thumbnails.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace pelmar::Capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- fixtures -----------------------------------------------------------------

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    // The buffer writes straight into `bytes`, so it has to be opened before the writer uses it.
    // The format is passed explicitly, since a buffer has no file name to take one from.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

QImage square(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// Overwrites two existing bytes, high byte first, which is the order both JPEG and PNG use for
// sizes. 65500 is 0xFFDC, so it is stored as 0xFF then 0xDC. A value above 65535 would lose its
// upper bits.
void putBigEndian16(QByteArray& bytes, qsizetype at, int value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

// A small JPEG whose frame header claims `side` by `side` pixels.
QByteArray jpegClaiming(int side) {
    // A real encoded picture is patched, so the file stays small and everything except its size
    // remains well formed.
    QByteArray bytes = encoded(square(16), "jpeg");
    // The walk starts at 2, behind the start-of-image marker. The bound keeps the last byte
    // patched below, at + 8, inside the array.
    for (qsizetype at = 2; at + 9 < bytes.size();) {
        const uchar marker = uchar(bytes[at + 1]);
        // 0xC0 to 0xC2 are the baseline, extended and progressive frame headers. Behind the marker
        // come two length bytes and one precision byte, so the height sits at offset 5 and the
        // width at offset 7.
        if (marker >= 0xC0 && marker <= 0xC2) {
            putBigEndian16(bytes, at + 5, side);
            putBigEndian16(bytes, at + 7, side);
            return bytes;
        }
        // A segment's length counts its own two bytes but not the two of the marker. A segment of
        // length 16 found at 2 therefore leads to the next marker at 2 + 2 + 16 = 20.
        at += 2 + ((uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]));
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// A small PNG whose header claims `side` by `side` pixels, with a right checksum.
QByteArray pngClaiming(int side) {
    QByteArray bytes = encoded(square(16), "png");
    const qsizetype ihdr = 12;  // after the signature and the chunk length
    // Width and height are 32-bit fields at offsets 16 and 20. The upper half of each is cleared
    // and the lower half takes `side`, so 65500 becomes 00 00 FF DC.
    for (int i = 0; i < 2; ++i) {
        putBigEndian16(bytes, ihdr + 4 + 4 * i, 0);
        putBigEndian16(bytes, ihdr + 6 + 4 * i, side);
    }
    // The checksum covers the chunk's 4 type bytes and 13 data bytes, 17 in all, but not its
    // length. It has to be computed after the patch; with a stale one a decoder could reject the
    // file as damaged without ever judging its size.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + ihdr), 17);
    for (int i = 0; i < 4; ++i) bytes[ihdr + 17 + i] = char((crc >> (24 - 8 * i)) & 0xff);
    return bytes;
}

// Compresses everything in a single deflate() call. That works because the output is sized up
// front for the worst case, so there is no loop to refill or drain buffers.
QByteArray gzip(const QByteArray& plain) {
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer in place of
    // its own.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound() depends on the settings chosen by deflateInit2(), so it has to come after it.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, uLong(plain.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_STREAM_END confirms that all input was consumed and the trailer written. Any other result
    // would mean a cut-off file.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the result, and the uninitialized rest must not end up in
    // the file.
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Serves both as a picture to decode and as the exact text that inflating must give back.
const QByteArray kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
<rect width="20" height="10" fill="#ff0000"/></svg>)";

// 64 MiB of blanks inside an SVG: about 64 KB once compressed.
QByteArray svgzBomb() {
    QByteArray plain = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)";
    plain += QByteArray(64 << 20, ' ');
    plain += "</svg>";
    return gzip(plain);
}

// FIFOs made by a test; a reader that would block on one is let go at the end.
class Fifos {
public:
    // Releasing here as well covers a test that ends without calling release() itself. Paths are
    // never removed from the list, so releasing twice is harmless.
    ~Fifos() { release(); }
    fs::path make(const fs::path& path) {
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        paths_.push_back(path);
        return path;
    }
    // Opening the writing end wakes a reader waiting in open(); closing it
    // gives that reader the end of the file.
    void release() {
        for (const fs::path& path : paths_) {
            // With O_NONBLOCK, opening the writing end of a FIFO that nobody reads fails at once,
            // where a plain open() would wait for a reader. A negative descriptor is thus the
            // normal outcome when no reader is stuck.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }

private:
    std::vector<fs::path> paths_;
};

// Shared ground for the tests that read such files: a temporary home, the folder the files go in,
// and the FIFOs to let go. Blocking reads are turned into test failures by finishes(), and
// whatever still runs in the pool is waited for before the folder goes away.
class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override { dropThumbnailMemory(); }
    void TearDown() override {
        // The release has to precede the wait: a pool task stuck on a FIFO would otherwise hold up
        // waitForDone() until its time-out.
        fifos.release();
        FileWork::waitForDone(60000);
    }

    // Runs `read` on a thread of its own; a read still blocked after the
    // time-out fails the test, and its FIFOs are then released.
    template <class Read>
    auto finishes(Read read) {
        // launch::async forces a real thread. Under the default policy the read might be deferred
        // until get(), and wait_for() would never report it ready.
        auto future = std::async(std::launch::async, std::move(read));
        const bool done = future.wait_for(60s) == std::future_status::ready;
        EXPECT_TRUE(done) << "the read blocked";
        // The release must come before get(), which has no time-out of its own and would hang on
        // the same blocked read.
        if (!done) fifos.release();
        return future.get();
    }

    // The order of these members matters: `dir` is built from `home`, and `fifos`, declared last,
    // is destroyed first, so its release runs before `home` is destroyed.
    test::TempHome home;
    fs::path dir = home / "Pictures/pelmar";
    Fifos fifos;
};

// ---- the decoders -----------------------------------------------------------------

struct DecodeCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    const char* label;
    // Creates the file when the test runs and returns the path to read. FIFOs go through `fifos`,
    // so that they can be released later.
    std::function<fs::path(const fs::path& dir, Fifos& fifos)> make;
    std::optional<FileProblem> problem;  // none: a picture comes out
    // GoogleTest finds this friend by argument lookup and prints the label in place of the raw
    // bytes of the struct.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }
};

// A 24-bit BMP header, top-down when `height` is negative, with no pixels.
QByteArray bmpClaiming(qint32 width, qint32 height) {
    // 14 bytes of file header and 40 of picture header; 54 is therefore both the file's size and
    // the offset at which pixels would start.
    QByteArray b(54, '\0');
    // BMP fields are little-endian: the lowest byte goes first, the reverse of putBigEndian16().
    const auto put = [&b](int at, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, 54, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, quint32(width), 4);
    // The cast keeps the two's complement bits, so -117440510 is stored as 0xF9000002 and reads
    // back as the same negative height.
    put(22, quint32(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    return b;
}

// Each row is read by both readImage() and readScaledImage(), which must agree on the outcome.
// Rows without a problem guard the other side: small, valid files have to keep working under the
// same limits.
const DecodeCase kDecodeCases[] = {
    {"fifoNamedPng", [](const fs::path& d, Fifos& f) { return f.make(d / "x.png"); }, FileProblem::notRegular},
    {"folderNamedPng",
     [](const fs::path& d, Fifos&) {
         fs::create_directories(d / "x.png");
         return d / "x.png";
     },
     FileProblem::notRegular},
    {"missing", [](const fs::path& d, Fifos&) { return d / "gone.png"; }, FileProblem::unreadable},
    {"jpegClaiming65500", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "huge.jpg", jpegClaiming(65500).toStdString());
         return d / "huge.jpg";
     }, FileProblem::tooLarge},
    {"pngClaiming65500", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "huge.png", pngClaiming(65500).toStdString());
         return d / "huge.png";
     }, FileProblem::tooLarge},
    {"topDownBmpClaimingTooManyRows", [](const fs::path& d, Fifos&) {
         // Two 3-byte pixels padded to 8 bytes a row, times 117440510 rows, would be 939524080
         // bytes of pixels, claimed by a file of 54. The limit has to look at the height without
         // its sign.
         test::writeFile(d / "tall.bmp", bmpClaiming(2, -117440510).toStdString());
         return d / "tall.bmp";
     }, FileProblem::tooLarge},
    {"topDownBmp", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "small.bmp", encoded(square(40), "bmp").toStdString());
         QByteArray bytes = QByteArray::fromStdString(test::readFile(d / "small.bmp"));
         // The same rows stored top-down: a negative height.
         const qint32 rows = -40;
         // Offset 22 is the height field that bmpClaiming() fills too. Only the sign changes, so
         // the file still holds exactly the 40 rows it claims, and in one colour their order makes
         // no visible difference.
         std::memcpy(bytes.data() + 22, &rows, 4);
         test::writeFile(d / "small.bmp", bytes.toStdString());
         return d / "small.bmp";
     }, std::nullopt},
    {"svgzBomb", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "bomb.svgz", svgzBomb().toStdString());
         return d / "bomb.svgz";
     }, FileProblem::tooLarge},
    {"svgzBombNamedPng", [](const fs::path& d, Fifos&) {
         // The answer must be the same as under the .svgz name: too large, not merely undecodable
         // as a PNG.
         test::writeFile(d / "bomb.png", svgzBomb().toStdString());
         return d / "bomb.png";
     }, FileProblem::tooLarge},
    {"svgzInsideSvgz", [](const fs::path& d, Fifos&) {
         // Only one layer of compression may be taken off. What is left is gzip data again and not
         // SVG text, hence undecodable although the innermost document is fine.
         test::writeFile(d / "twice.svgz", gzip(gzip(kSvg)).toStdString());
         return d / "twice.svgz";
     }, FileProblem::undecodable},
    {"smallSvgz", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "mark.svgz", gzip(kSvg).toStdString());
         return d / "mark.svgz";
     }, std::nullopt},
    {"jpegNamedPng", [](const fs::path& d, Fifos&) {
         // The name says PNG and the content is a JPEG; the picture must come out all the same.
         test::writeFile(d / "photo.png", encoded(square(400), "jpeg").toStdString());
         return d / "photo.png";
     }, std::nullopt},
};

class Decoders : public HostileFiles, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoders, RefuseWithoutBlockingOrAllocating) {
    const DecodeCase& c = GetParam();
    const fs::path file = c.make(dir, fifos);

    // Both reads capture locals by reference, which works because finishes() does not return
    // before its thread is done.
    const auto whole = finishes([&] { return readImage(file); });
    // The return type is spelled out because the returns below have different types, which a
    // lambda cannot deduce. The deadline of 60 s is there to be passed along, not to be reached.
    const auto scaled = finishes([&]() -> std::expected<QImage, FileProblem> {
        auto handle = openRegular(file);
        if (!handle) return std::unexpected(handle.error());
        return readScaledImage(handle->get(), 148, std::chrono::steady_clock::now() + 60s);
    });
    if (c.problem) {
        // error() may only be called on a result without a value, so these assertions have to stop
        // the test first.
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), *c.problem);
        ASSERT_FALSE(scaled);
        EXPECT_EQ(scaled.error(), *c.problem);
    } else {
        ASSERT_TRUE(whole) << int(whole.error());
        ASSERT_TRUE(scaled) << int(scaled.error());
        // An upper bound and not an equality: the 20 by 10 SVG may stay smaller than the 148 asked
        // for, while the 400 pixel square has to shrink.
        EXPECT_LE(std::max(scaled->width(), scaled->height()), 148);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Decoders, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostileFiles, SvgzIsInflatedOnlyUpToItsLimit) {
    test::writeFile(dir / "mark.svgz", gzip(kSvg).toStdString());
    test::writeFile(dir / "bomb.svgz", svgzBomb().toStdString());
    auto small = openRegular(dir / "mark.svgz");
    ASSERT_TRUE(small);
    const auto document = readSvgDocument(small->get(), noDeadline);
    ASSERT_TRUE(document);
    // Compared byte for byte, so text that is cut short or padded would show.
    EXPECT_EQ(*document, kSvg);

    auto bomb = openRegular(dir / "bomb.svgz");
    ASSERT_TRUE(bomb);
    const auto refused = readSvgDocument(bomb->get(), noDeadline);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FileProblem::tooLarge);
}

TEST_F(HostileFiles, ADeadlineThatHasPassedStopsTheRead) {
    test::writeFile(dir / "photo.jpg", encoded(square(400), "jpeg").toStdString());
    auto handle = openRegular(dir / "photo.jpg");
    ASSERT_TRUE(handle);
    // The file is valid and of modest size, so the deadline, already a second in the past, is the
    // one reason left to fail.
    const auto late = readScaledImage(handle->get(), 148, std::chrono::steady_clock::now() - 1s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), FileProblem::timedOut);
}

// ---- thumbnails -------------------------------------------------------------------

enum class Answer { none, icon };

struct ThumbnailCase {
    const char* label;
    std::function<fs::path(const fs::path& dir, Fifos& fifos)> make;
    Answer answer;
    friend void PrintTo(const ThumbnailCase& c, std::ostream* os) { *os << c.label; }
};

// Pictures that cannot be read answer with nothing, while names ending in .pdf or .mp4 still get
// an icon.
const ThumbnailCase kThumbnailCases[] = {
    {"fifoNamedPng", [](const fs::path& d, Fifos& f) { return f.make(d / "x.png"); }, Answer::none},
    {"fifoNamedPdf", [](const fs::path& d, Fifos& f) { return f.make(d / "x.pdf"); }, Answer::icon},
    {"fifoNamedMp4", [](const fs::path& d, Fifos& f) { return f.make(d / "x.mp4"); }, Answer::icon},
    {"hlsPlaylistNamingAFifo", [](const fs::path& d, Fifos& f) {
         // The FIFO really exists beside the playlist, so a media reader that followed the entry
         // would block in opening it.
         f.make(d / "part.ts");
         test::writeFile(d / "list.mp4", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                         "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\npart.ts\n#EXT-X-ENDLIST\n");
         return d / "list.mp4";
     }, Answer::icon},
    {"concatListNamingAFifo", [](const fs::path& d, Fifos& f) {
         // The same trap in the concat script format, which names its parts by plain `file` lines.
         f.make(d / "part.ts");
         test::writeFile(d / "list.mp4", "ffconcat version 1.0\nfile part.ts\n");
         return d / "list.mp4";
     }, Answer::icon},
    {"jpegClaiming65500", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "huge.jpg", jpegClaiming(65500).toStdString());
         return d / "huge.jpg";
     }, Answer::none},
    {"svgzBomb", [](const fs::path& d, Fifos&) {
         test::writeFile(d / "bomb.svgz", svgzBomb().toStdString());
         return d / "bomb.svgz";
     }, Answer::none},
};

class HostileThumbnails : public HostileFiles, public ::testing::WithParamInterface<ThumbnailCase> {};

TEST_P(HostileThumbnails, CompleteAtOnceWithNothingOrTheIcon) {
    const ThumbnailCase& c = GetParam();
    const fs::path file = c.make(dir, fifos);
    // Shared with the callback, so the promise outlives this test body if the time-out ends it
    // early and the answer comes later.
    auto answer = std::make_shared<std::promise<std::optional<Thumbnail>>>();
    thumbnail(file, 74, [answer](std::optional<Thumbnail> t) { answer->set_value(std::move(t)); });
    auto future = answer->get_future();
    // This thread only waits and runs no event loop, so the answer has to arrive without one. A
    // callback made before this point is kept by the promise.
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << "the thumbnail hangs";
    const std::optional<Thumbnail> t = future.get();
    if (c.answer == Answer::none) {
        EXPECT_FALSE(t);
    } else {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size, QSize(74, 74));
        EXPECT_FALSE(t->image.isNull());
    }
    // is_empty() throws if the folder does not exist, so this also requires the cache folder to be
    // there.
    EXPECT_TRUE(fs::is_empty(thumbnailCacheFolder())) << "nothing of it is cached";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileThumbnails, ::testing::ValuesIn(kThumbnailCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the pool ---------------------------------------------------------------------

// Holds tasks until it is opened.
class Gate {
public:
    // The predicate covers a task that arrives after the gate was opened as well as spurious
    // wake-ups. Once open, the gate never closes again.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Occupies Qt's global pool completely and then asks for a thumbnail; it can only arrive if the
// work runs on other threads.
TEST_F(HostileFiles, ThumbnailsNeedNothingOfQtsGlobalPool) {
    test::writeFile(dir / "shot.png", encoded(square(300), "png").toStdString());
    // Every thread of Qt's pool busy, as FIFOs once made them.
    QThreadPool& global = *QThreadPool::globalInstance();
    auto gate = std::make_shared<Gate>();
    const int threads = global.maxThreadCount();
    for (int i = 0; i < threads; ++i) global.start([gate] { gate->wait(); });

    auto answer = std::make_shared<std::promise<bool>>();
    thumbnail(dir / "shot.png", 74, [answer](std::optional<Thumbnail> t) { answer->set_value(t.has_value()); });
    auto future = answer->get_future();
    const bool arrived = future.wait_for(60s) == std::future_status::ready;
    // Opened before the assertion, because a failed ASSERT leaves the function and the pool's
    // threads would stay blocked.
    gate->open();
    global.waitForDone();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(future.get());
}

TEST_F(HostileFiles, AFullQueueRefusesWorkAndThumbnailsAnswerNone) {
    auto gate = std::make_shared<Gate>();
    int taken = 0;
    while (FileWork::run([gate] { gate->wait(); })) ++taken;
    // No task can finish while the gate is shut, so the count is the exact capacity, with running
    // tasks included.
    EXPECT_EQ(taken, FileWork::maxQueued);

    test::writeFile(dir / "shot.png", encoded(square(300), "png").toStdString());
    // The outer optional tells whether the callback ran, the inner one whether it brought a
    // thumbnail.
    std::optional<std::optional<Thumbnail>> answer;
    thumbnail(dir / "shot.png", 74, [&answer](std::optional<Thumbnail> t) { answer = std::move(t); });
    // Nothing waits between the call and this check, so a refusal has to be reported from inside
    // thumbnail() itself.
    ASSERT_TRUE(answer) << "answered at once";
    EXPECT_FALSE(*answer);

    gate->open();
    ASSERT_TRUE(FileWork::waitForDone(60000));
    EXPECT_TRUE(FileWork::run([] {})) << "room again once the queue has run";
    ASSERT_TRUE(FileWork::waitForDone(60000));
}

TEST_F(HostileFiles, ResultsArriveFromTheEventLoopAndNeverForARefusedTask) {
    QObject context;
    // A plain int is enough: the continuations are run by processEvents() below, on this same
    // thread.
    int arrived = 0;
    bool early = false;
    // Rounds that fit in the bounded queue, each run to its end before the
    // next: however slowly the workers drain, no task may be refused.
    constexpr int rounds = 3;
    // Half the capacity, so a round fits even if no worker finishes a task while it is being
    // queued.
    constexpr int perRound = FileWork::maxQueued / 2;
    ASSERT_TRUE(FileWork::waitForDone(60000));
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perRound; ++i) {
            // A result that is ready before the caller has attached its
            // continuation must still wait for the event loop.
            ASSERT_TRUE(FileWork::runThen(&context, [] { return 1; }, [&arrived](int n) { arrived += n; }));
            early = early || arrived != 0;
            // Yielding after every second task varies the timing, so some results are ready early
            // and others late.
            if (i % 2) std::this_thread::yield();
        }
        ASSERT_TRUE(FileWork::waitForDone(60000));
    }
    EXPECT_FALSE(early) << "a result was handed over inside the call";
    // The workers are done by now, but their results still wait as events; this call delivers
    // them. Each adds 1, so the sum counts the deliveries.
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, rounds * perRound);

    auto gate = std::make_shared<Gate>();
    while (FileWork::run([gate] { gate->wait(); })) {
    }
    bool refusedRan = false;
    EXPECT_FALSE(FileWork::runThen(&context, [] { return 1; }, [&refusedRan](int) { refusedRan = true; }));
    gate->open();
    ASSERT_TRUE(FileWork::waitForDone(60000));
    // Gives a wrongly queued continuation its chance to run, without which the check below would
    // prove nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(refusedRan);
}

}  // namespace
}  // namespace pelmar::Capture
