#include "render/MediaFixtures.h"
#include "render/core/HeldFrames.h"
#include "render/core/Yuv420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace pelmar {
namespace {

// The number of the grey-coded frame a picture shows; -1 for none.
int frameNumber(const std::expected<QImage, RenderError>& picture) {
    if (!picture || picture->isNull()) return -1;
    return int(std::lround(qRed(picture->pixel(32, 32)) / 4.0));
}

class HeldFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = test::footage(test::greyMovie(), false, MediaKind::movie);
        ASSERT_TRUE(loaded);
        grey = *loaded;
    }
    // The frame shown at `t` after opening at `from`.
    int at(HeldFrames& reader, double t) { return frameNumber(reader.frame(t)); }
    // The steps that reach the frame held at `t` (one picture read a step); -1 when one fails.
    static int stepsTo(HeldFrames& reader, double t) {
        for (int steps = 1;; ++steps) {
            auto reached = reader.step(t);
            if (!reached) return -1;
            if (*reached) return steps;
        }
    }

    Footage grey;
};

TEST_F(HeldFramesTest, HoldsTheLastFrameNotAfterTheTime) {
    HeldFrames reader(grey);
    ASSERT_TRUE(reader.open(0));
    EXPECT_EQ(at(reader, 0), 0);
    EXPECT_EQ(at(reader, 0.5 / 30), 0);   // between two frames: the earlier
    EXPECT_EQ(at(reader, 1.0 / 30), 1);   // exactly at a frame's time: that frame
    EXPECT_EQ(at(reader, 15.7 / 30), 15);
    EXPECT_EQ(at(reader, 1.0 / 30), 15);  // never backwards
    EXPECT_EQ(at(reader, 2), 60);
    EXPECT_EQ(at(reader, 60), 63);        // past the end the last frame stays
}

TEST_F(HeldFramesTest, OpeningStartsAtTheFrameAtOrBeforeTheTime) {
    HeldFrames reader(grey);
    ASSERT_TRUE(reader.open(25.5 / 30));  // key frames every 10: decoded forwards from 20
    EXPECT_EQ(at(reader, 25.5 / 30), 25);
    EXPECT_EQ(at(reader, 27.0 / 30), 27);
    ASSERT_TRUE(reader.open(5.0 / 30));  // a jump back
    EXPECT_EQ(at(reader, 5.0 / 30), 5);
    ASSERT_TRUE(reader.open(-3));  // a negative time reads from 0
    EXPECT_EQ(at(reader, 0), 0);
}

// Key frames every 10: reading on is worth it only up to the next one.
TEST_F(HeldFramesTest, StepsTowardsATimeAndKnowsWhenReadingOnBeatsOpening) {
    HeldFrames reader(grey);
    EXPECT_FALSE(reader.readsOnTo(1.0 / 30));  // nothing read yet
    ASSERT_TRUE(reader.open(21.0 / 30));
    EXPECT_EQ(stepsTo(reader, 23.0 / 30), 4);  // frames 20 to 23, one a step
    EXPECT_NEAR(reader.heldTime().value_or(-1), 23.0 / 30, 1e-6);
    EXPECT_EQ(at(reader, 23.0 / 30), 23);
    EXPECT_TRUE(reader.readsOnTo(26.0 / 30));
    EXPECT_FALSE(reader.readsOnTo(34.0 / 30));
    EXPECT_FALSE(reader.readsOnTo(22.0 / 30));  // behind
    EXPECT_EQ(at(reader, 26.0 / 30), 26);
}

// B-frames, one key frame: reading on towards a time leaves out the
// pictures that are on screen only before it, and every later time still
// shows its own frame.
TEST_F(HeldFramesTest, ReadingOnLeavesOutPicturesShownOnlyBeforeTheTime) {
    const auto loaded = test::footage(test::greyWithBFrames(), false, MediaKind::movie);
    ASSERT_TRUE(loaded);
    HeldFrames reader(*loaded);
    ASSERT_TRUE(reader.open(0));
    EXPECT_EQ(at(reader, 0), 0);
    const int steps = stepsTo(reader, 40.0 / 30);
    EXPECT_GT(steps, 0);
    EXPECT_LT(steps, 35);  // 40 frames passed, one a step when all are decoded
    // The next key frame shows at 60 but is decoded two pictures earlier:
    // up to 60 reading on still passes no key frame a seek would start from.
    EXPECT_TRUE(reader.readsOnTo(59.5 / 30));
    EXPECT_FALSE(reader.readsOnTo(60.0 / 30));
    for (const int n : {40, 41, 43, 44, 50, 57, 59, 63}) EXPECT_EQ(at(reader, (n + 0.5) / 30), n) << n;
}

// An export faster than the recording asks for some of its frames only:
// pictures shown between the times asked for are left out where no other
// picture refers to them, and every time asked for shows its own frame.
TEST_F(HeldFramesTest, PicturesBetweenTheTimesAskedForAreLeftOut) {
    const auto loaded = test::footage(test::greyWithBFrames(), false, MediaKind::movie);
    ASSERT_TRUE(loaded);
    struct Case {
        double speed;
        bool fewer;  // fewer pictures read than when every time is asked for
    };
    for (const Case c : {Case{1.0, false}, Case{1.5, true}, Case{2.0, true}, Case{3.0, true}, Case{4.25, true}}) {
        std::vector<double> times;
        for (int k = 0; k * c.speed < 64; ++k) times.push_back(k * c.speed / 30);
        // The steps to go through all the times, and the frames they show.
        const auto readAll = [&](bool askOnly) {
            HeldFrames reader(*loaded);
            if (askOnly)
                reader.askOnly([&](double from, double until) {
                    return std::any_of(times.begin(), times.end(), [&](double t) { return t >= from && t < until; });
                });
            std::pair<int, std::vector<int>> read{0, {}};
            if (!reader.open(0)) return read;
            for (const double t : times) {
                read.first += stepsTo(reader, t);
                read.second.push_back(at(reader, t));
            }
            return read;
        };
        const auto every = readAll(false);
        const auto some = readAll(true);
        std::vector<int> expected;
        for (const double t : times) expected.push_back(int(std::floor(t * 30 + 1e-6)));
        EXPECT_EQ(every.second, expected) << c.speed;
        EXPECT_EQ(some.second, expected) << c.speed;
        if (c.fewer)
            EXPECT_LT(some.first, every.first) << c.speed;
        else
            EXPECT_EQ(some.first, every.first) << c.speed;
    }
}

TEST_F(HeldFramesTest, PastTheEndTheFrameReadSoFarStays) {
    HeldFrames reader(grey);
    ASSERT_TRUE(reader.open(0));
    EXPECT_EQ(at(reader, 1), 30);
    ASSERT_TRUE(reader.open(5));  // after the footage's end: nothing is read
    EXPECT_EQ(at(reader, 5), 30);
    EXPECT_EQ(at(reader, 9), 30);

    HeldFrames fresh(grey);
    ASSERT_TRUE(fresh.open(5));
    EXPECT_EQ(at(fresh, 5), -1);
    EXPECT_EQ(at(fresh, 9), -1);
}

TEST_F(HeldFramesTest, FramesBeforeTheFirstSampleAreSkipped) {
    for (const auto& [firstSample, first] : {std::pair{10.0 / 30 + 0.0004, 10}, std::pair{10.0 / 30 + 0.0006, 11}}) {
        Footage late = grey;
        late.firstSample = firstSample;
        HeldFrames reader(late);
        ASSERT_TRUE(reader.open(0));
        EXPECT_EQ(at(reader, 0), first) << firstSample;  // held although it comes after 0
    }
}

TEST_F(HeldFramesTest, ADelayedTrackStartsAtItsEmptyEdit) {
    const auto delayed = test::footage(test::delayedGreyMovie(), false, MediaKind::movie);
    ASSERT_TRUE(delayed);
    EXPECT_NEAR(delayed->firstSample, 0.5, 1e-9);
    HeldFrames reader(*delayed);
    ASSERT_TRUE(reader.open(0));
    EXPECT_EQ(at(reader, 0), 0);
    EXPECT_EQ(at(reader, 0.5 + 2.99 / 30), 2);
    EXPECT_EQ(at(reader, 0.5 + 3.0 / 30), 3);

    const auto first = HeldFrames::firstFrame(*delayed);
    ASSERT_TRUE(first && *first);
    EXPECT_NEAR((*first)->time, 0.5, 1e-9);
    EXPECT_EQ(frameNumber((*first)->image), 0);
    EXPECT_EQ((*first)->image.format(), QImage::Format_ARGB32_Premultiplied);
}

TEST_F(HeldFramesTest, ATrackWithoutDecodableFramesHasNoFirstFrame) {
    // The grey movie with its pictures' bytes zeroed: the header still reads.
    test::TempHome home;
    const std::filesystem::path broken = home / "broken.mov";
    std::string bytes = test::readFile(test::greyMovie());
    const std::size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    const std::size_t moov = bytes.find("moov");
    const std::size_t end = moov > mdat ? moov - 4 : bytes.size();
    std::fill(bytes.begin() + std::ptrdiff_t(mdat + 4), bytes.begin() + std::ptrdiff_t(end), '\0');
    test::writeFile(broken, bytes);
    const auto footage = test::footage(broken, false, MediaKind::movie);
    ASSERT_TRUE(footage);
    const auto first = HeldFrames::firstFrame(*footage);
    ASSERT_TRUE(first) << first.error().description().toStdString();
    EXPECT_FALSE(*first);
}

// A decoded picture goes straight to 4:2:0 in the matrix asked for as its
// BGRA picture would through Yuv420::fromBgra: BT.709 from BT.601 (untagged)
// and BT.709 movies alike, BT.601 from BT.601 ones; pictures of another
// size, an RGB format, or BT.709 asked for as BT.601 are left to the BGRA way.
TEST(HeldFramesToEncoder, PicturesGoStraightToTheirMatrixAsTheirPixelsWould) {
    const std::filesystem::path tagged =
        test::media("camera709.mov",
                    test::lavfi(test::kCameraGradients) + test::h264 +
                        QStringList{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
    const struct {
        std::filesystem::path movie;
        QSize size;
        Yuv420::Matrix matrix;
        bool direct;
    } cases[] = {{test::cameraMovie(), {320, 240}, Yuv420::Matrix::bt709, true},
                 {tagged, {320, 240}, Yuv420::Matrix::bt709, true},
                 {test::cameraMovie(), {320, 240}, Yuv420::Matrix::bt601, true},
                 {tagged, {320, 240}, Yuv420::Matrix::bt601, false},
                 {test::cameraMovie(), {322, 240}, Yuv420::Matrix::bt709, false},
                 {test::greyMovie(), {64, 64}, Yuv420::Matrix::bt709, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie.filename().string() + " at " + std::to_string(c.size.width()) +
                     (c.matrix == Yuv420::Matrix::bt601 ? " as BT.601" : " as BT.709"));
        const auto footage = test::footage(c.movie, false, MediaKind::movie);
        ASSERT_TRUE(footage);
        HeldFrames reader(*footage);
        ASSERT_TRUE(reader.open(0.5));
        const auto held = reader.held(0.5);
        ASSERT_TRUE(held && *held);
        const int w = c.size.width(), h = c.size.height();
        std::vector<std::uint8_t> direct(std::size_t(w * h * 3 / 2), 7), expected(direct.size(), 0);
        const auto planes = [&](std::vector<std::uint8_t>& bytes) {
            return std::array<std::uint8_t*, 3>{bytes.data(), bytes.data() + w * h, bytes.data() + w * h * 5 / 4};
        };
        const int strides[3] = {w, w / 2, w / 2};
        ASSERT_EQ((*held)->yuv420(c.size, c.matrix, planes(direct).data(), strides), c.direct);
        if (!c.direct) {
            EXPECT_TRUE(std::all_of(direct.begin(), direct.end(), [](std::uint8_t b) { return b == 7; }));
            continue;
        }
        Yuv420::fromBgra((*held)->image(), planes(expected).data(), strides, c.matrix);
        // The BGRA way rounds twice, but neither way is darker than the
        // other: an export going from one to the other would flicker.
        int worst = 0;
        double sum = 0, signedSum = 0;
        for (std::size_t i = 0; i < direct.size(); ++i) {
            const int d = int(direct[i]) - int(expected[i]);
            worst = std::max(worst, std::abs(d));
            sum += std::abs(d);
            signedSum += d;
        }
        EXPECT_LE(worst, 3);
        EXPECT_LT(sum / double(direct.size()), 1.5);
        EXPECT_LT(std::abs(signedSum / double(direct.size())), 0.2);
    }
}

// Pictures of sizes whose lines need widening, small ones from the heap and
// large ones from huge-page mappings, decode whole: a flat colour reaches
// every corner, and every frame of a run decodes, held ones keeping theirs.
TEST(HeldFramesSizes, AwkwardSizesDecodeWhole) {
    struct Case {
        int width, height;
        const char* format;
    };
    const Case cases[] = {{250, 142, "yuv420p"}, {34, 18, "yuv420p"}, {1922, 1082, "yuv420p"}, {66, 40, "yuv444p"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.format);
        const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
        const auto movie = test::media(
            QStringLiteral("flat-%1-%2.mov").arg(size, QString::fromLatin1(c.format)).toStdString(),
            test::lavfi(QStringLiteral("color=c=0x3c8cdc:s=%1:r=30:d=0.3").arg(size)) +
                QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", c.format});
        ASSERT_FALSE(movie.empty());
        auto loaded = test::footage(movie, false, MediaKind::movie);
        ASSERT_TRUE(loaded);
        HeldFrames reader(*loaded);
        ASSERT_TRUE(reader.open(0));
        std::vector<QImage> held;
        for (int n = 0; n < 9; ++n) {
            auto picture = reader.frame(n / 30.0);
            ASSERT_TRUE(picture && !picture->isNull()) << "frame " << n;
            ASSERT_EQ(picture->size(), QSize(c.width, c.height));
            held.push_back(*picture);
        }
        for (const QImage& picture : held)
            for (const QPoint p : {QPoint(0, 0), QPoint(c.width - 1, 0), QPoint(0, c.height - 1),
                                   QPoint(c.width - 1, c.height - 1), QPoint(c.width / 2, c.height / 2)}) {
                const QRgb pixel = picture.pixel(p);
                EXPECT_NEAR(qRed(pixel), 0x3c, 3) << p.x() << "," << p.y();
                EXPECT_NEAR(qGreen(pixel), 0x8c, 3) << p.x() << "," << p.y();
                EXPECT_NEAR(qBlue(pixel), 0xdc, 3) << p.x() << "," << p.y();
            }
    }
}

}  // namespace
}  // namespace pelmar
