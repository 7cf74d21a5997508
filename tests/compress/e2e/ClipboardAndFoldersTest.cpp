// The automatic roads from outside, on the test X server: a picture copied
// with xclip is swapped on the clipboard, the hard shortcut shrinks one on
// demand, and a screencast saved in the desktop's folder is re-encoded.
#include "compress/ImageFixtures.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/SilentOwner.h"
#include "support/TestSupport.h"
#include "support/Xclip.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QProcess>
#include <cstdio>
#include <filesystem>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Whether the clipboard offers `type`; asked again and again, so a lost
// question costs a second only.
bool offers(const QString& type) {
    return QString::fromLatin1(xclipPaste(QStringLiteral("TARGETS"), 1s)).split('\n').contains(type);
}

class AutomaticRoadsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr) << "PELMAR_BINARY is not set";
        ASSERT_FALSE(bus_.address().isEmpty()) << "no dbus-daemon";
    }

    // Starts the tray application with these defaults and waits until its
    // start-up has finished (the deck's corner strip comes last).
    std::unique_ptr<Pelmar> start(const std::map<QString, QVariant>& values) {
        Defaults defaults(home_ / ".config/pelmar/defaults.json");
        EXPECT_TRUE(defaults.set("onboardingDone", true));
        for (const auto& [key, value] : values) EXPECT_TRUE(defaults.set(key, value)) << key.toStdString();
        auto app = std::make_unique<Pelmar>(bus_.address(), QStringList{});
        EXPECT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
            << "start-up did not finish";
        return app;
    }

    TempHome home_;
    PrivateBus bus_;
};

TEST_F(AutomaticRoadsE2E, APictureCopiedElsewhereBecomesASmallerJpeg) {
    const auto app = start({{"optimiseClipboard", true}});
    const QImage photo = photoLike(960, 540);
    const QByteArray png = pngOf(photo);
    ASSERT_TRUE(xclipCopy(QStringLiteral("clipboard"), QStringLiteral("image/png"), png));
    ASSERT_TRUE(waitUntil([] { return offers(QStringLiteral("image/jpeg")); }, 60s)) << "the copy was not replaced";
    const QByteArray jpeg = xclipPaste(QStringLiteral("image/jpeg"));
    EXPECT_EQ(QImage::fromData(jpeg, "jpeg").size(), photo.size());
    EXPECT_LE(double(jpeg.size()), 0.85 * double(png.size()));
    // Programs that paste only PNG get the same picture, made when they ask.
    EXPECT_TRUE(offers(QStringLiteral("image/png")));
    const QImage asPng = QImage::fromData(xclipPaste(QStringLiteral("image/png")), "png");
    EXPECT_EQ(asPng.convertToFormat(QImage::Format_RGB32),
              QImage::fromData(jpeg, "jpeg").convertToFormat(QImage::Format_RGB32));
}

TEST_F(AutomaticRoadsE2E, AClipboardOwnerThatNeverAnswersHoldsUpNothing) {
    const auto app = start({{"optimiseClipboard", true}});
    BusPinger pinger(bus_.address());
    {
        // A hung program holds the clipboard and takes it anew every second;
        // meanwhile the shortcut asks for the picture too.
        SilentOwner owner;
        ASSERT_TRUE(owner.owns());
        for (int i = 0; i < 8; ++i) {
            if (i == 3) xdotool({QStringLiteral("key"), QStringLiteral("super+shift+c")});
            const int answered = pinger.answered();
            ASSERT_TRUE(waitUntil([&] { return pinger.answered() >= answered + 10; }, 60s));
            owner.retake();
        }
    }
    std::printf("longest wait for the interface: %lld ms over %d pings\n", (long long)pinger.longest().count(),
                pinger.answered());
    EXPECT_EQ(pinger.failed(), 0);
    EXPECT_LE(pinger.longest(), 250ms);

    // Once a program that answers copies a picture, it is optimised as ever.
    ASSERT_TRUE(xclipCopy(QStringLiteral("clipboard"), QStringLiteral("image/png"), pngOf(photoLike(960, 540))));
    EXPECT_TRUE(waitUntil([] { return offers(QStringLiteral("image/jpeg")); }, 60s)) << "the copy was not replaced";
}

TEST_F(AutomaticRoadsE2E, SuperShiftAShrinksOnDemandAtTheStrongLevel) {
    // Automatic optimising off and the saved level light: only the hard
    // shortcut's strong level brings a 1920-wide picture down to 1600.
    const auto app = start({{"compressionLevel", 0}});
    const QByteArray png = pngOf(photoLike(1920, 1080));
    ASSERT_TRUE(xclipCopy(QStringLiteral("clipboard"), QStringLiteral("image/png"), png));
    ASSERT_TRUE(waitUntil([] { return offers(QStringLiteral("image/png")); }, 30s));
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+a")});
    ASSERT_TRUE(waitUntil([] { return offers(QStringLiteral("image/jpeg")); }, 60s)) << "the shortcut did nothing";
    const QImage shrunk = QImage::fromData(xclipPaste(QStringLiteral("image/jpeg")), "jpeg");
    EXPECT_EQ(shrunk.size(), QSize(1600, 900));
}

// The length of a movie in seconds, as ffprobe reads it; -1 when unreadable.
double duration(const fs::path& movie) {
    const QString out = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                        "csv=p=0", QString::fromStdString(movie.string())});
    bool ok = false;
    const double seconds = out.toDouble(&ok);
    return ok ? seconds : -1;
}

// Every file below `folder`.
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

TEST_F(AutomaticRoadsE2E, AScreencastBecomesAnMp4OfTheSameLength) {
    const fs::path casts = home_ / "Videos/Screencasts";
    fs::create_directories(casts);
    const auto app = start({{"optimiseSystemCaptures", true}});
    // ffmpeg writes under the final name and closes the file at the end, as
    // GNOME's recorder does.
    const fs::path webm = casts / "Screencast from 2025-03-07 14-15-00.webm";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=480x270:rate=30", "-t",
                                            "2", "-c:v", "libvpx", "-b:v", "3M", "-an",
                                            QString::fromStdString(webm.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    fs::path mp4 = webm;
    mp4.replace_extension(".mp4");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(mp4) && !fs::exists(webm); }, 120s)) << "no mp4 in its place";
    const std::vector<fs::path> backups = filesBelow(home_ / ".local/share/pelmar/Originals");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups.front().filename(), webm.filename());
    EXPECT_LE(double(fs::file_size(mp4)), 0.75 * double(fs::file_size(backups.front())));
    const double before = duration(backups.front()), after = duration(mp4);
    ASSERT_GT(before, 0);
    EXPECT_NEAR(after, before, 0.1);
}

}  // namespace
}  // namespace pelmar::test
