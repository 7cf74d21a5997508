/*
 * Runs the real conversion and compression code on a made-up photo, on random bytes and on movies
 * the caller names, and reports each finding through a LinePrinter. runMediaTest installs the
 * folders first, then runs conversionSelfTest and videoSelfTest on a worker thread and combines
 * their answers. Results are judged by reading the produced file back or by whether there is one
 * at all. Each result is deleted together with its parent folder, so the engines must give every
 * result a folder of its own.
 */
#include "compress/core/MediaSelfTest.h"

#include "compress/core/AudioCompression.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/Conversion.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/MediaTranscode.h"
#include "compress/core/Scratch.h"
#include "compress/core/VideoCompression.h"
#include "platform/core/Folders.h"
#include "shell/core/CaptureLibrary.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QUuid>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <semaphore>
#include <thread>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

// Shared by several failures: no scratch folder, a photo that could not be written, and a
// conversion that gave nothing or an unreadable PNG.
const std::string kPhotoFailed = "convert: the test photo did not convert";

// "%.2f" whatever the locale says.
std::string twoDecimals(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
    return std::string(text, end);
}

// Errors go into ec and are dropped, so a folder that is already gone or cannot be deleted does
// not change a test's answer.
void removeTree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The photo's check; false when it ran into a failure it printed (or one
// that prints nothing: the picture itself could not be made).
bool orientationCheck(const fs::path& work, const LinePrinter& print) {
    // The sides differ on purpose: orientation 6 asks for a quarter turn, so 20x40 shows that the
    // tag was applied and 40x20 that it was ignored.
    QImage bitmap(40, 20, QImage::Format_RGB888);
    if (bitmap.isNull()) return false;
    bitmap.fill(Qt::black);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Qt's writer would turn a transformation into turned pixels and write
    // no EXIF block, so the tag is put in by hand.
    if (!writer.write(bitmap)) return false;
    const fs::path photo = work / "portrait.jpg";
    if (!writeScratch(photo, withExifOrientation(jpeg, 6))) {
        print(kPhotoFailed);
        return false;
    }
    const std::optional<CompressionResult> converted = convert(photo, ConvertTarget::png);
    QImage png;
    // QImageReader does not apply orientation unless told to, so the size seen here is that of the
    // stored pixels.
    if (converted) png = QImageReader(QString::fromStdString(converted->url.string())).read();
    if (!converted || png.isNull()) {
        if (converted) removeTree(converted->url.parent_path());
        print(kPhotoFailed);
        return false;
    }
    const bool ok = png.width() == 20 && png.height() == 40;
    print("convert: orientation-6 photo came out " + std::to_string(png.width()) + "x" + std::to_string(png.height()) +
          (ok ? "" : ", expected 20x40"));
    removeTree(converted->url.parent_path());
    return ok;
}

}  // namespace

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray withExifOrientation(const QByteArray& jpeg, int orientation) {
    // The byte strings below contain zero bytes, hence the explicit lengths; without them each
    // would end at its first zero.
    if (!jpeg.startsWith("\xFF\xD8")) return jpeg;
    // Big-endian TIFF with one IFD holding one SHORT: the orientation.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\x00\x2A\x00\x00\x00\x08", 8);
    exif += QByteArray("\x00\x01", 2);
    exif += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    exif += char(orientation >> 8);
    exif += char(orientation & 0xFF);
    // Two bytes fill up the entry's four-byte value field, and four zero bytes say that no further
    // IFD follows.
    exif += QByteArray("\x00\x00\x00\x00\x00\x00", 6);
    // A JPEG segment's length counts its own two bytes but not the marker: 32 bytes of EXIF data
    // give 34, written as 0x00 0x22.
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += exif;
    // After the JFIF header segment when there is one, which must come first.
    qsizetype at = 2;
    // The header's length field sits at offset 4 and counts itself, so the next segment starts at
    // 4 plus that length: a 16-byte header puts the block at offset 20.
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    QByteArray out = jpeg;
    out.insert(at, segment);
    return out;
}

bool conversionSelfTest(const LinePrinter& print) {
    const std::optional<fs::path> scratchFolder = scratch();
    if (!scratchFolder) {  // nowhere to write the photo
        print(kPhotoFailed);
        return false;
    }
    const fs::path work =
        *scratchFolder / ("selftest-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    std::error_code ec;
    fs::create_directories(work, ec);
    // Deletes the work folder on every way out from here, including the early return when the
    // photo check fails.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { removeTree(folder); }
    } cleanup{work};

    if (!orientationCheck(work, print)) return false;

    QByteArray noise(100000, Qt::Uninitialized);
    // fillRange counts 32-bit numbers, not bytes: 25,000 of them fill the 100,000 bytes. A size
    // not divisible by 4 would leave the last bytes uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const fs::path fake = work / "noise.mp3";
    writeScratch(fake, noise);
    const std::optional<CompressionResult> audio = compressAudio(fake, CompressionLevel::strong);
    if (audio) {
        print("audio: random bytes named .mp3 replaced by a " + std::to_string(audio->after) + " byte file");
        removeTree(audio->url.parent_path());
    } else {
        print("audio: random bytes named .mp3 left alone");
    }
    // Success means no result: bytes that are not sound must not be replaced by anything.
    return !audio;
}

bool videoSelfTest(const fs::path& movie, const LinePrinter& print) {
    const std::optional<MediaInfo> source = probeMedia(movie);
    const double inSeconds = source ? source->duration : 0;
    bool ok = true;
    for (const CompressionLevel level : allCompressionLevels) {
        const std::string name = "video " + title(level).toStdString() + ": ";
        const std::optional<fs::path> out = scratchFile(movie.stem().string() + "-compressed", "mp4");
        const std::int64_t before = size(movie);
        std::optional<CompressionResult> result;
        // Without a scratch file nothing is encoded, and the level fails with the same line as one
        // that got no smaller file.
        if (out) result = keepSmallerOfSameLength(encodeVideo(movie, level, *out), *out, movie);
        if (!result) {
            print(name + "no smaller file from " + movie.filename().string() + " (" + std::to_string(size(movie)) +
                  " bytes)");
            ok = false;
            continue;
        }
        const std::optional<MediaInfo> encoded = probeMedia(result->url);
        const double outSeconds = encoded ? encoded->duration : 0;
        std::size_t tracks = 0;
        if (encoded)
            for (const StreamInfo& s : encoded->streams)
                tracks += s.type == StreamInfo::Type::video && !s.attachedPicture;
        print(name + std::to_string(before) + " -> " + std::to_string(result->after) + " bytes, " +
              std::to_string(tracks) + " video track, " + twoDecimals(outSeconds) + "s of " + twoDecimals(inSeconds) +
              "s");
        removeTree(result->url.parent_path());
        // An earlier failure sticks, yet the loop goes on so that each level prints its line. For
        // a 10.00 s movie, 10.15 s passes and 10.25 s fails.
        ok = ok && std::abs(outSeconds - inSeconds) < 0.2 && tracks == 1;
    }
    return ok;
}

bool runMediaTest(const std::vector<std::string>& files) {
    installEnginePlaces({Folders::largeScratch, supportFolder});
    bool verdict = false;  // written by the worker before it signals
    std::binary_semaphore done(0);
    std::thread worker([&] {
        bool ok = conversionSelfTest();
        // The test stands before "&& ok" so that it still runs for the remaining files after one
        // has failed.
        for (const std::string& file : files) ok = videoSelfTest(file) && ok;
        verdict = ok;
        done.release();
    });
    done.acquire();
    // The worker uses this function's locals by reference, so it must have ended before they go;
    // destroying a thread that was not joined would also terminate the program.
    worker.join();
    return verdict;
}

}  // namespace pelmar::Capture
