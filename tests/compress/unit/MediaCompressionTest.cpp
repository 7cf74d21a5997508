// Video and audio compression and the conversions on movies and sound made
// by ffmpeg in the test; outputs are read back with ffprobe and ImageMagick.
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/MediaFixtures.h"
#include "compress/core/AudioCompression.h"
#include "compress/core/Conversion.h"
#include "compress/core/Dispatch.h"
#include "compress/core/HeifImage.h"
#include "compress/core/MediaTranscode.h"
#include "compress/core/Scratch.h"
#include "compress/core/VideoCompression.h"

#include <QImageReader>
#include <QPainter>
#include <atomic>
#include <mutex>
#include <pthread.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using Capture::CompressionResult;

// Made once for all tests of this file.
struct Media {
    // Declared first because members are initialised in declaration order, and the paths below are
    // built from it.
    TempHome home;
    fs::path screen = home / "screen.mov";        // 10 s, 640x360 at 30 fps, stereo
    fs::path mono = home / "voice.mp3";           // 3 s mono, tagged, with a cover picture
    fs::path turned = home / "portrait.mp4";      // 640x360 shown 90° clockwise
    fs::path copyable = home / "copyable.mkv";    // H.264 and AAC
    fs::path webm = home / "screencast.webm";     // VP9 and Opus, no stream rates
    fs::path blink = home / "blink.mp4";          // 0.05 s
    fs::path seven = home / "seven.mp4";          // 7 s, small
    fs::path long45 = home / "long.mp4";          // 45 s, tiny
    fs::path tiny = home / "tiny.mov";            // already tiny: nothing gets smaller
    // Stays false when one step of the constructor's chain fails; SetUp turns that into a failure
    // of each test.
    bool made = false;

    // All the steps form one && chain, so the first failing ffmpeg run skips the rest. Their order
    // matters in two places: the cover picture must exist before the MP3 step reads it, and the
    // portrait movie must be encoded before turnFirstTrack marks it as turned.
    Media() {
        // Only an input for the MP3 below, so it is not kept as a member.
        const fs::path cover = home / "cover.png";
        made = ffmpeg(movingPicture("640x360", 30, 10) + tone(10) +
                          QStringList{"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "16",
                                      "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
                      screen) &&
               ffmpeg({"-f", "lavfi", "-i", "color=c=orange:s=64x64:d=1", "-frames:v", "1"}, cover) &&
               ffmpeg(tone(3, 44100) + QStringList{"-i", qs(cover), "-map", "0", "-map", "1", "-c:a", "libmp3lame",
                                                   "-b:a", "128k", "-c:v", "png", "-disposition:v", "attached_pic",
                                                   "-id3v2_version", "3", "-metadata", "title=Morning Call",
                                                   "-metadata", "artist=The Testers"},
                      mono) &&
               ffmpeg(movingPicture("640x360", 30, 2) + QStringList{"-c:v", "libx264", "-preset", "ultrafast"},
                      turned) &&
               turnFirstTrack(turned, 360) &&
               ffmpeg(movingPicture("320x180", 30, 1) + tone(1) +
                          QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                      copyable) &&
               ffmpeg(movingPicture("320x180", 30, 2) + tone(2) +
                          QStringList{"-ac", "2", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                      "-b:v", "1M", "-c:a", "libopus"},
                      webm) &&
               ffmpeg(movingPicture("160x90", 20, 0.05) + QStringList{"-c:v", "libx264"}, blink) &&
               ffmpeg(movingPicture("320x180", 30, 7) + QStringList{"-c:v", "libx264", "-preset", "ultrafast"},
                      seven) &&
               ffmpeg(movingPicture("96x54", 10, 45) + QStringList{"-c:v", "libx264", "-preset", "ultrafast"},
                      long45) &&
               ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=5:d=1", "-c:v", "libx264", "-crf", "40"}, tiny);
    }
};

// The function-local static runs the ffmpeg steps at the first call and keeps the files until the
// program ends. The tests share these files, so they get them as const and write their outputs
// elsewhere.
const Media& media() {
    static const Media m;
    return m;
}

class MediaCompressionTest : public CompressTest {
protected:
    // The base class sets up first. A fatal failure in SetUp makes GoogleTest skip the test body,
    // so no test runs on half-made fixtures.
    void SetUp() override {
        CompressTest::SetUp();
        ASSERT_TRUE(media().made) << "ffmpeg could not make the fixtures";
    }

    // A fresh scratch path for an output, as the compressors get them.
    fs::path output(const std::string& name) {
        // The extension is fixed here, so callers pass a bare name such as "screen-compressed".
        const fs::path file = *Capture::scratchFile(name, "mp4");
        return file;
    }
};

// Checks the encoder against the planner rather than against fixed numbers: videoOutput gets the
// probed size, rate and frame rate of the source, and the file written by encodeVideo must match
// its answer. The planner's own arithmetic is covered by MediaSettingsTest.
TEST_F(MediaCompressionTest, VideoIsH264HighAtThePlannedSizeAndRateWithItsIndexFirst) {
    const std::optional<Capture::MediaInfo> info = Capture::probeMedia(media().screen);
    ASSERT_TRUE(info);
    const Capture::StreamInfo* video = info->firstVideo();
    ASSERT_TRUE(video);
    // The level must be the same as in the encodeVideo call below, or the plan and the file would
    // describe different settings.
    const Capture::VideoOutput planned =
        Capture::videoOutput(video->width, video->height, Capture::estimatedDataRate(*info, *video),
                             video->frameRate, CompressionLevel::light);

    const fs::path out = output("screen-compressed");
    std::vector<double> progress;
    std::string worker;
    // The callback runs on the encoder's worker thread while this thread waits in encodeVideo, so
    // the vector and the name are written under a lock. The checks at the end read them only after
    // the call has returned.
    std::mutex lock;
    ASSERT_TRUE(Capture::encodeVideo(media().screen, CompressionLevel::light, out, [&](double f) {
        std::lock_guard guard(lock);
        progress.push_back(f);
        // Linux limits thread names to 15 characters and a terminating zero, which is what this
        // buffer holds. A name such as "pelmar.transcode.0", with 18 characters, would not fit.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Overwritten at each report, so the check below sees the thread of the last one.
        worker = name;
    }));
    const std::optional<Probe> probe = ffprobe(out);
    ASSERT_TRUE(probe);
    const QJsonObject* v = probe->stream("video");
    const QJsonObject* a = probe->stream("audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ((*v)["codec_name"].toString(), "h264");
    EXPECT_EQ((*v)["profile"].toString(), "High");
    EXPECT_EQ((*v)["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ((*v)["width"].toInt(), planned.width);
    EXPECT_EQ((*v)["height"].toInt(), planned.height);
    // ffprobe writes bit and sample rates as JSON strings but sizes and channel counts as numbers,
    // hence the detour through toString here and the plain toInt above.
    const double rate = (*v)["bit_rate"].toString().toDouble();
    // Rate control only aims at an average, so a tenth either way is accepted.
    EXPECT_NEAR(rate, double(planned.bitRate), 0.1 * double(planned.bitRate));
    EXPECT_EQ((*a)["codec_name"].toString(), "aac");
    EXPECT_EQ((*a)["sample_rate"].toString(), "44100");
    EXPECT_EQ((*a)["channels"].toInt(), 2);
    EXPECT_NEAR((*a)["bit_rate"].toString().toDouble(), 192000, 192000 * 0.1);
    // One frame at 30 fps, about 0.033 s, may be gained or lost at the end.
    EXPECT_NEAR(probe->duration(), 10.0, 1.0 / 30);
    // In an MP4 file moov holds the index and mdat the samples. With moov in front, a player can
    // start before it has the whole file.
    const std::vector<std::string> boxes = topLevelBoxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Both must be found before their positions are compared: a missing mdat would give end(),
    // which lies behind any moov and would let the comparison pass.
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    EXPECT_LT(moov, mdat);

    // Progress follows the video track's time on its own worker, up to 0.99.
    ASSERT_FALSE(progress.empty());
    // Equal neighbours are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 0);
    // Together with the next line this puts the last report between 0.98 and 0.99. As the reports
    // are sorted, none of them reaches 1.
    EXPECT_NEAR(progress.back(), 0.99, 0.01);
    EXPECT_LE(progress.back(), 0.99);
    EXPECT_EQ(worker, "transcode.0");
}

// The quarter turn must survive as metadata: the stored picture stays 640x360 and is not rendered
// upright, unlike in the GIF conversion further down.
TEST_F(MediaCompressionTest, VideoKeepsRotationAndTimesAndScalesAtStrong) {
    const fs::path out = output("portrait-compressed");
    ASSERT_TRUE(Capture::encodeVideo(media().turned, CompressionLevel::strong, out));
    const std::optional<Probe> probe = ffprobe(out);
    ASSERT_TRUE(probe && probe->stream("video"));
    const QJsonObject& v = *probe->stream("video");
    EXPECT_EQ(v["width"].toInt(), 640);  // stored orientation, under the cap
    EXPECT_EQ(v["height"].toInt(), 360);
    // ffprobe counts the angle anticlockwise, so a picture shown 90° clockwise reads as -90.
    EXPECT_EQ(rotationOf(v), -90);
    EXPECT_EQ(probe->count("audio"), 0);  // none in the source
    EXPECT_NEAR(probe->duration(), 2.0, 1.0 / 30);
    EXPECT_TRUE(Capture::sameLength(media().turned, out));
}

// Covers a source whose streams state no bit rate. The planner then needs an estimate, and the
// encode must still turn VP9 and Opus into H.264 and AAC.
TEST_F(MediaCompressionTest, WebmWithoutStreamRatesTakesTheFilesRate) {
    const std::optional<Capture::MediaInfo> info = Capture::probeMedia(media().webm);
    ASSERT_TRUE(info && info->firstVideo());
    // Zero stands for a rate that the file does not state.
    EXPECT_EQ(info->firstVideo()->bitRate, 0);
    const float rate = Capture::estimatedDataRate(*info, *info->firstVideo());
    // Bytes times 8 over seconds gives the rate of the whole file. Nothing is taken off for the
    // sound, because the Opus stream states no rate either. The tolerance of 1 bit/s covers the
    // rounding of the float result against the double computed here.
    EXPECT_NEAR(rate, double(info->fileSize) * 8 / info->duration, 1.0);
    const fs::path out = output("screencast-compressed");
    ASSERT_TRUE(Capture::encodeVideo(media().webm, CompressionLevel::balanced, out));
    const std::optional<Probe> probe = ffprobe(out);
    ASSERT_TRUE(probe && probe->stream("video") && probe->stream("audio"));
    EXPECT_EQ((*probe->stream("video"))["codec_name"].toString(), "h264");
    EXPECT_EQ((*probe->stream("audio"))["codec_name"].toString(), "aac");
    // A frame of picture plus some room for the sound: AAC comes in frames of 1024 samples, about
    // 23 ms at 44.1 kHz, so its track can end slightly after the picture.
    EXPECT_NEAR(probe->duration(), 2.0, 1.0 / 30 + 0.03);
}

// Goes through the common entry point instead of calling the video compressor directly, once with
// a movie that shrinks and once with one that cannot.
TEST_F(MediaCompressionTest, CompressAnyTakesMoviesAndSound) {
    const std::optional<CompressionResult> video =
        Capture::compressAny(media().screen, CompressionLevel::strong).result();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->url.filename(), "screen-compressed.mp4");
    EXPECT_LT(video->after, video->before);

    // Nothing gets smaller than an already tiny movie; no folder is left.
    const auto folders = scratchEntries().size();
    // The folder count is compared with the one taken just before, not with zero, because the
    // first compression of this test has already put its result there.
    EXPECT_EQ(Capture::compressAny(media().tiny, CompressionLevel::strong).result(), std::nullopt);
    EXPECT_EQ(scratchEntries().size(), folders);
}

// Strong compression of a mono file gives 32 kHz and 32,000 bit/s, the last row of the table in
// MediaSettingsTest, so the 44.1 kHz source must be resampled.
TEST_F(MediaCompressionTest, AudioIsAacWithTagsAndCover) {
    const std::optional<CompressionResult> result = Capture::compressAudio(media().mono, CompressionLevel::strong);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->url.filename(), "voice-compressed.m4a");
    const std::optional<Probe> probe = ffprobe(result->url);
    ASSERT_TRUE(probe && probe->stream("audio"));
    const QJsonObject& a = *probe->stream("audio");
    EXPECT_EQ(a["codec_name"].toString(), "aac");
    EXPECT_EQ(a["sample_rate"].toString(), "32000");
    EXPECT_EQ(a["channels"].toInt(), 1);
    // Allows 27,200 to 36,800 bit/s.
    EXPECT_NEAR(a["bit_rate"].toString().toDouble(), 32000, 32000 * 0.15);
    // ffprobe names the whole family of containers in one comma-separated list, so the check looks
    // for a part of it and not for equality.
    EXPECT_EQ(probe->format["format_name"].toString().contains("mp4"), true);
    EXPECT_EQ(probe->tag("title"), "Morning Call");
    EXPECT_EQ(probe->tag("artist"), "The Testers");
    // Cover art shows up in ffprobe as a video stream; only the attached_pic flag tells it from a
    // real picture track.
    const QJsonObject* cover = probe->stream("video");
    ASSERT_TRUE(cover);
    EXPECT_EQ((*cover)["disposition"].toObject()["attached_pic"].toInt(), 1);
    // An AAC frame lasts 32 ms at 32 kHz, so padding to whole frames stays within this tolerance.
    EXPECT_NEAR(probe->duration(), 3.0, 0.05);
}

// A misleading extension must not be enough: the content decides, and the refusal leaves nothing
// in the scratch folder.
TEST_F(MediaCompressionTest, NoiseNamedMp3IsLeftAlone) {
    // The bytes may start uninitialised because fillRange overwrites all of them: 100,000 bytes
    // are exactly 25,000 values of four bytes. The fixed seed gives the same noise in each run.
    QByteArray noise(100000, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const fs::path fake = put("noise.mp3", noise);
    EXPECT_EQ(Capture::probeMedia(fake), std::nullopt);
    EXPECT_EQ(Capture::compressAudio(fake, CompressionLevel::strong), std::nullopt);
    EXPECT_TRUE(scratchEntries().empty());
}

TEST_F(MediaCompressionTest, AnOutputThatCannotBeWrittenGivesFalse) {
    // The parent folder does not exist. The encoder has to report this by returning false, and the
    // next line checks that it did not create the folder either.
    EXPECT_FALSE(Capture::encodeVideo(media().turned, CompressionLevel::strong, home_ / "missing" / "out.mp4"));
    EXPECT_FALSE(fs::exists(home_ / "missing"));
}

TEST_F(MediaCompressionTest, StoppingMidEncodeGivesNothingAndLeavesNoFile) {
    std::stop_source stop;
    // The stop comes from inside the encode, at the first report above 0.2, so it lands midway
    // without depending on a timer. Later reports ask again, which has no further effect on a
    // stop_source.
    const auto progress = [&](double f) {
        if (f > 0.2) stop.request_stop();
    };
    EXPECT_EQ(Capture::compressVideo(media().screen, CompressionLevel::light, progress, stop.get_token()),
              std::nullopt);
    // Shows that the encode got past a fifth of the movie, so the empty result does not come from
    // a failure at the start.
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_TRUE(scratchEntries().empty());

    // A stop_source cannot be reset once stopped, so the second run needs its own.
    std::stop_source again;
    const std::optional<CompressionResult> converted =
        Capture::convert(media().webm, ConvertTarget::mp4, [&](double f) { if (f > 0.2) again.request_stop(); },
                         again.get_token());
    EXPECT_EQ(converted, std::nullopt);
    EXPECT_TRUE(again.stop_requested());
    // Weaker than the check for compressVideo above: a folder may remain after a stopped
    // conversion, but it must hold no file.
    for (const std::string& folder : scratchEntries()) EXPECT_TRUE(entryNames(scratchFolder() / folder).empty());
}

using ConversionTest = MediaCompressionTest;

// ImageMagick's reading of a picture file: format, size, frame count and
// delays.
struct Identified {
    QString format;
    // The size is that of the last frame read; frames counts the lines of output and so equals the
    // length of delays.
    int width = 0, height = 0, frames = 0;
    // In hundredths of a second, so 10 means a tenth of a second.
    std::vector<int> delays;
};
// ImageMagick applies the format once per frame, which gives one line each, such as "GIF 320 180
// 10". A failed tool, empty output or a line without exactly four fields gives nullopt, so a
// result has at least one frame.
std::optional<Identified> identify(const fs::path& file) {
    const std::optional<QByteArray> out = toolOutput("identify", {"-format", "%m %w %h %T\n", qs(file)});
    if (!out) return std::nullopt;
    Identified id;
    // Without the trim, the newline after the last frame would yield an empty extra line and fail
    // the field count.
    for (const QByteArray& line : out->trimmed().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 4) return std::nullopt;
        id.format = QString::fromLatin1(f[0]);
        id.width = f[1].toInt();
        id.height = f[2].toInt();
        id.delays.push_back(f[3].toInt());
        ++id.frames;
    }
    return id;
}

// JPEG has no alpha channel, so transparent parts must be laid on white, while HEIC has to keep
// them. Pixel (2, 2) lies outside the red box and (32, 24) inside it, since the box covers x 16 to
// 47 and y 16 to 31.
TEST_F(ConversionTest, TransparentPngToJpgOnWhiteAndToHeicWithAlpha) {
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so the drawing is finished before
    // the picture is encoded.
    QPainter(&picture).fillRect(16, 16, 32, 16, QColor(220, 30, 30));
    const fs::path png = put("badge.png", encodedImage(picture, "png"));

    const std::optional<CompressionResult> jpg = Capture::convert(png, ConvertTarget::jpg);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->url.filename(), "badge.jpg");
    EXPECT_EQ(jpg->before, Capture::size(png));
    const std::optional<Identified> idJpg = identify(jpg->url);
    ASSERT_TRUE(idJpg);
    EXPECT_EQ(idJpg->format, "JPEG");
    EXPECT_EQ(std::pair(idJpg->width, idJpg->height), std::pair(64, 48));
    const QImage flat(QString::fromStdString(jpg->url.string()));
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_GT(qGray(flat.pixel(2, 2)), 250);  // white where it was transparent
    // The box was painted with red 220 and green 30; the wide limits leave room for lossy
    // compression.
    EXPECT_GT(qRed(flat.pixel(32, 24)), 180);
    EXPECT_LT(qGreen(flat.pixel(32, 24)), 80);

    const std::optional<CompressionResult> heic = Capture::convert(png, ConvertTarget::heic);
    ASSERT_TRUE(heic);
    EXPECT_EQ(heic->url.filename(), "badge.heic");
    const std::optional<Identified> idHeic = identify(heic->url);
    ASSERT_TRUE(idHeic);
    EXPECT_EQ(idHeic->format, "HEIC");
    EXPECT_EQ(std::pair(idHeic->width, idHeic->height), std::pair(64, 48));
    // ImageMagick 6 drops HEIF alpha when reading; libheif reads it back.
    const std::optional<QImage> decoded = Heif::decode(heic->url, 1 << 20);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->hasAlphaChannel());
    // HEIC's alpha is also checked with limits rather than for exactly 0 and 255.
    EXPECT_LT(qAlpha(decoded->pixel(2, 2)), 10);
    EXPECT_GT(qAlpha(decoded->pixel(32, 24)), 245);
}

TEST_F(ConversionTest, AnimatedGifToPngIsItsFirstFrame) {
    const fs::path gif = home_ / "blink.gif";
    // Two clips of 0.1 s at 10 fps are one frame each, joined as red and then blue, so a single
    // pixel tells which frame was taken.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x24:r=10:d=0.1", "-f", "lavfi", "-i",
                        "color=c=blue:s=32x24:r=10:d=0.1", "-filter_complex", "[0][1]concat=n=2"},
                       gif));
    // Makes sure that the source really is animated; otherwise the one-frame result would prove
    // nothing.
    ASSERT_EQ(identify(gif)->frames, 2);
    const std::optional<CompressionResult> png = Capture::convert(gif, ConvertTarget::png);
    ASSERT_TRUE(png);
    const std::optional<Identified> id = identify(png->url);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->format, "PNG");
    EXPECT_EQ(id->frames, 1);
    const QImage first(QString::fromStdString(png->url.string()));
    EXPECT_GT(qRed(first.pixel(5, 5)), 200);
    EXPECT_LT(qBlue(first.pixel(5, 5)), 60);
}

// Four movies cover the rules of gifFrameCount on real files: the plain case, the cap, the minimum
// of one frame, and a turned picture.
TEST_F(ConversionTest, MoviesToGifAtTenFramesASecondForTwentySeconds) {
    std::vector<double> progress;
    const std::optional<CompressionResult> seven =
        Capture::convert(media().seven, ConvertTarget::gif, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(seven);
    std::optional<Identified> id = identify(seven->url);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->format, "GIF");
    EXPECT_EQ(id->frames, 70);
    EXPECT_EQ(std::pair(id->width, id->height), std::pair(320, 180));
    // Ten frames a second means a delay of 10 hundredths for each of the 70 frames.
    EXPECT_EQ(id->delays, std::vector<int>(70, 10));
    // There is one report per frame, from 1/70 up to exactly 1, unlike encodeVideo, which ends at
    // 0.99.
    ASSERT_EQ(progress.size(), 70u);
    EXPECT_DOUBLE_EQ(progress.front(), 1.0 / 70);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    const std::optional<CompressionResult> long45 = Capture::convert(media().long45, ConvertTarget::gif);
    ASSERT_TRUE(long45);
    // 45 s would be 450 frames; the cap of 20 s leaves 200.
    EXPECT_EQ(identify(long45->url)->frames, 200);

    const std::optional<CompressionResult> blink = Capture::convert(media().blink, ConvertTarget::gif);
    ASSERT_TRUE(blink);
    // 0.05 s is half a frame at this rate, yet the GIF still gets one.
    EXPECT_EQ(identify(blink->url)->frames, 1);

    // Turned upright and fitted into 480 x 480.
    const std::optional<CompressionResult> turned = Capture::convert(media().turned, ConvertTarget::gif);
    ASSERT_TRUE(turned);
    id = identify(turned->url);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->frames, 20);
    // Stored as 640x360, the movie is 360x640 when upright. Scaling by 480/640 = 0.75 gives
    // 270x480.
    EXPECT_EQ(std::pair(id->width, id->height), std::pair(270, 480));
    std::error_code ec;  // for a reviewer to look at
    // With the error_code overload a failed copy neither throws nor fails the test.
    fs::copy_file(turned->url, outputDir() / "movie-turned.gif", fs::copy_options::overwrite_existing, ec);
}

// Streams that mp4Passthrough accepts are moved into the new container as they are; the VP9 and
// Opus file has to be encoded again.
TEST_F(ConversionTest, Mp4CopiesPlayableStreamsAndReencodesOthers) {
    const std::optional<CompressionResult> copied = Capture::convert(media().copyable, ConvertTarget::mp4);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->url.filename(), "copyable.mp4");
    std::optional<Probe> probe = ffprobe(copied->url);
    const std::optional<Probe> source = ffprobe(media().copyable);
    ASSERT_TRUE(probe && source && probe->stream("video") && probe->stream("audio"));
    // ultrafast writes Constrained Baseline; a new encode would be High.
    EXPECT_EQ((*probe->stream("video"))["profile"], (*source->stream("video"))["profile"]);
    // One second at 30 fps: the copy must not lose a frame.
    EXPECT_EQ((*probe->stream("video"))["nb_frames"].toString(), "30");
    EXPECT_EQ((*probe->stream("audio"))["codec_name"].toString(), "aac");

    const std::optional<CompressionResult> vp9 = Capture::convert(media().webm, ConvertTarget::mp4);
    ASSERT_TRUE(vp9);
    probe = ffprobe(vp9->url);
    ASSERT_TRUE(probe && probe->stream("video") && probe->stream("audio"));
    EXPECT_EQ((*probe->stream("video"))["codec_name"].toString(), "h264");
    EXPECT_EQ((*probe->stream("video"))["profile"].toString(), "High");
    EXPECT_EQ((*probe->stream("video"))["width"].toInt(), 320);
    EXPECT_EQ((*probe->stream("audio"))["codec_name"].toString(), "aac");
    // The accepted range starts at 204,800, so the 192,000 of the light compression level would
    // fail here.
    EXPECT_NEAR((*probe->stream("audio"))["bit_rate"].toString().toDouble(), 256000, 256000 * 0.2);
}

// Conversion keeps the source's 44.1 kHz and channel count, where strong compression of the same
// file goes down to 32 kHz.
TEST_F(ConversionTest, SoundToWavAndM4a) {
    const std::optional<CompressionResult> wav = Capture::convert(media().mono, ConvertTarget::wav);
    ASSERT_TRUE(wav);
    std::optional<Probe> probe = ffprobe(wav->url);
    ASSERT_TRUE(probe && probe->stream("audio"));
    EXPECT_EQ((*probe->stream("audio"))["codec_name"].toString(), "pcm_s16le");
    EXPECT_EQ((*probe->stream("audio"))["sample_rate"].toString(), "44100");
    EXPECT_EQ((*probe->stream("audio"))["channels"].toInt(), 1);
    EXPECT_NEAR(probe->duration(), 3.0, 0.05);

    const std::optional<CompressionResult> m4a = Capture::convert(media().mono, ConvertTarget::m4a);
    ASSERT_TRUE(m4a);
    probe = ffprobe(m4a->url);
    ASSERT_TRUE(probe && probe->stream("audio"));
    EXPECT_EQ((*probe->stream("audio"))["codec_name"].toString(), "aac");
    EXPECT_EQ((*probe->stream("audio"))["sample_rate"].toString(), "44100");
    EXPECT_EQ((*probe->stream("audio"))["channels"].toInt(), 1);
    EXPECT_EQ(probe->tag("title"), "Morning Call");

    // The first sound track of a movie.
    const std::optional<CompressionResult> fromMovie = Capture::convert(media().screen, ConvertTarget::m4a);
    ASSERT_TRUE(fromMovie);
    probe = ffprobe(fromMovie->url);
    ASSERT_TRUE(probe && probe->stream("audio"));
    // Only the sound is taken over; a picture track left in the M4A would be counted here.
    EXPECT_EQ(probe->count("video"), 0);
    EXPECT_EQ((*probe->stream("audio"))["channels"].toInt(), 2);
}

// A file that already has the target's extension is refused, whatever its case. The comparison is
// by extension and not by format, so photo.jpeg is still converted to photo.jpg although both are
// JPEG.
TEST_F(ConversionTest, TheTargetsOwnExtensionGivesNothing) {
    const fs::path upper = home_ / "clip.MP4";
    fs::copy_file(media().seven, upper);
    EXPECT_EQ(Capture::convert(upper, ConvertTarget::mp4), std::nullopt);
    EXPECT_TRUE(scratchEntries().empty());

    const fs::path jpeg = put("photo.jpeg", encodedImage(flatUi(40, 30), "jpeg"));
    const std::optional<CompressionResult> jpg = Capture::convert(jpeg, ConvertTarget::jpg);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->url.filename(), "photo.jpg");
    EXPECT_EQ(Capture::convert(media().seven, ConvertTarget::wav), std::nullopt);  // no sound
    // A still picture cannot become a movie.
    EXPECT_EQ(Capture::convert(jpeg, ConvertTarget::mp4), std::nullopt);
}

}  // namespace
}  // namespace pelmar::test
