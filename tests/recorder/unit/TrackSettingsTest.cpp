// The numbers of a take's tracks: sizes, rates, bit rates, pointer positions.
#include "recorder/core/TrackSettings.h"

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

// Pins the pure arithmetic behind a take's tracks: picture sizes, frame rates, bit rates and
// pointer positions, including the limits at which each stops following its input.
TEST(TrackSettings, ScreenSize) {
    const struct {
        QSizeF source;
        std::optional<QSize> track;
    } kSizeCases[] = {
        {{5120, 2880}, QSize(3840, 2160)},  // a 2560 × 1440 display at scale 2
        {{1001.4, 600.6}, QSize(1000, 600)},
        {{641, 481}, QSize(640, 480)},
        {{1920, 1080}, QSize(1920, 1080)},
        {{2.5, 100}, QSize(2, 100)},
        {{1.4, 100}, std::nullopt},
        {{100, 0}, std::nullopt},
    };
    // Sides round down to even numbers after an oversized picture is shrunk in proportion: 5120 ×
    // 2880 is scaled by 0.75. A side that would fall below 2 leaves no track size.
    for (const auto& c : kSizeCases) EXPECT_EQ(TrackSettings::screenSize(c.source), c.track) << c.source.width();
}

TEST(TrackSettings, RatesAndBitRates) {
    EXPECT_EQ(TrackSettings::frameRate(60), 30);
    EXPECT_EQ(TrackSettings::frameRate(0), 1);
    EXPECT_EQ(TrackSettings::frameRate(-3), 1);
    EXPECT_EQ(TrackSettings::frameRate(24), 24);
    // 1920 × 1080 × 30 × 0.07 = 4,354,560. The next cases hit the floor of 4 million and the
    // ceiling of 40 million.
    EXPECT_EQ(TrackSettings::screenBitRate({1920, 1080}, 30), 4'354'560);
    EXPECT_EQ(TrackSettings::screenBitRate({1280, 720}, 30), 4'000'000);
    EXPECT_EQ(TrackSettings::screenBitRate({3840, 2160}, 30), 17'418'240);
    EXPECT_EQ(TrackSettings::screenBitRate({16384, 16384}, 30), 40'000'000);
    // 1280 × 720 × 3 = 2,764,800; the smaller picture is lifted to 2 million.
    EXPECT_EQ(TrackSettings::cameraBitRate({1280, 720}), 2'764'800);
    EXPECT_EQ(TrackSettings::cameraBitRate({640, 480}), 2'000'000);
}

TEST(TrackSettings, PointerOverTheCapturedArea) {
    const QRect area(100, 50, 200, 100);
    EXPECT_EQ(TrackSettings::normalised({100, 50}, area), QPointF(0, 0));
    // The far corner divides by the width and height, as QRect::right() would be 299 here, not
    // 300.
    EXPECT_EQ(TrackSettings::normalised({300, 150}, area), QPointF(1, 1));
    EXPECT_EQ(TrackSettings::normalised({200, 75}, area), QPointF(0.5, 0.25));
    EXPECT_LT(TrackSettings::normalised({80, 75}, area).x(), 0);  // left of a window: not clamped
}

}  // namespace
}  // namespace pelmar::test
