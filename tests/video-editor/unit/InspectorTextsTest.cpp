// The value texts of the inspector's panes and of the export sheet's progress face.
#include "video-editor/core/InspectorTexts.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <limits>

using namespace pelmar;
namespace T = pelmar::InspectorTexts;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text is computed while the table is being built, so the loop merely compares finished
// strings. The expected side is UTF-8 because it holds characters such as the dash and the
// multiplication sign.
struct ReadOutCase {
    const char* what;
    QString shown;
    const char* expected;
};

TEST(InspectorTexts, ReadOuts) {
    // Has to come before the table, whose initialisers already format the numbers. Under the
    // default locale of the machine the decimal separator could differ.
    QLocale::setDefault(QLocale::c());
    // Fractions are taken of the longer side, so both orientations give the same size: 0.08 x 1920
    // = 153.6 shows as 154, and 0.018 x 1920 = 34.56 as 35. Volume is cut off instead of rounded,
    // so 0.999 stays at 99%. Values that are not finite or too large for a whole number show a
    // dash.
    const ReadOutCase cases[] = {
        // Background: the longer side of 1920 x 1080 or 1080 x 1920.
        {"padding 0.08 wide", T::pixels(0.08, 1920, 1080), "154 px"},
        {"corners 0.018 wide", T::pixels(0.018, 1920, 1080), "35 px"},
        {"padding 0.08 tall", T::pixels(0.08, 1080, 1920), "154 px"},
        {"corners 0.018 tall", T::pixels(0.018, 1080, 1920), "35 px"},
        {"shadow 0.6", T::percent(0.6), "60%"},
        {"padding outside the range, as stored", T::pixels(0.5, 1920, 1080), "960 px"},
        {"a half rounds away from zero", T::wholePixels(2.5), "3 px"},
        // Camera.
        {"camera 228", T::wholePixels(228), "228 px"},
        {"camera 60.5", T::wholePixels(60.5), "61 px"},
        // Audio.
        {"gain 0", T::decibels(0), "+0 dB"},
        {"gain -12", T::decibels(-12), "-12 dB"},
        {"gain 4.6", T::decibels(4.6), "+5 dB"},
        {"gain -0.4, as the C format writes it", T::decibels(-0.4), "-0 dB"},
        {"volume 0.3", T::truncatedPercent(0.3), "30%"},
        {"volume 0.999", T::truncatedPercent(0.999), "99%"},
        // Cursor and zoom.
        {"cursor 1.6", T::times(1.6), "1.6x"},
        {"cursor 3", T::times(3), "3.0x"},
        {"zoom 2", T::times(2), "2.0x"},
        // Marks.
        {"fade 0.3", T::seconds(0.3), "0.3s"},
        // Values only a hand-edited file holds.
        {"infinite padding", T::pixels(kInf, 1920, 1080), "—"},
        {"NaN shadow", T::percent(kNaN), "—"},
        {"huge size", T::wholePixels(1e300), "—"},
        {"huge volume", T::truncatedPercent(1e300), "—"},
        {"NaN gain", T::decibels(kNaN), "—"},
        {"infinite level", T::times(-kInf), "—"},
        // Export speeds.
        {"speed 0.25", T::speed(0.25), "0.25×"},
        {"speed 1", T::speed(1), "1×"},
        {"speed 1.15", T::speed(1.15), "1.15×"},
        {"speed name", T::speedName(1.5), "1.5 times speed"},
    };
    for (const ReadOutCase& c : cases) EXPECT_EQ(c.shown, QString::fromUtf8(c.expected)) << c.what;
}

// The limit is the mark's length held between 0.1 and 2 seconds. A length of 0.05 is raised to
// 0.1, 1.5 passes as it is, 10 is cut to 2, and the reversed mark's length of -1 is raised to 0.1.
TEST(InspectorTexts, FadeLimits) {
    EXPECT_DOUBLE_EQ(T::fadeLimit(1.0, 1.05), 0.1);
    EXPECT_DOUBLE_EQ(T::fadeLimit(1.0, 2.5), 1.5);
    EXPECT_DOUBLE_EQ(T::fadeLimit(0, 10), 2);
    EXPECT_DOUBLE_EQ(T::fadeLimit(3, 2), 0.1) << "a reversed mark still has a usable range";
}

// The last field is empty when no estimate may be shown, which is different from an estimate of 0
// seconds.
struct ProgressCase {
    double progress;
    double elapsed;
    int percent;
    double fraction;
    std::optional<long long> left;
};

// The time left is elapsed x (1 - progress) / progress, rounded: 10 x 0.9799 / 0.0201 is about
// 487.5 and gives 488, and 300 x 0.75 / 0.25 gives 900. Progress is first brought into 0 to 1,
// with NaN counted as 0, so the division cannot meet a zero or negative progress.
TEST(InspectorTexts, ProgressFace) {
    const ProgressCase cases[] = {
        {0.02, 50, 2, 0.02, std::nullopt},  // no estimate up to 0.02
        {0.01, 50, 1, 0.01, std::nullopt},
        {0.0201, 10, 2, 0.0201, 488},       // just above: the estimate shows
        {0.5, 10, 50, 0.5, 10},
        {0.25, 300, 25, 0.25, 900},         // seconds, never minutes
        {0.999, 100, 99, 0.999, 0},         // the percentage truncates
        {1.5, 10, 100, 1, 0},               // above 1: full
        {-0.3, 10, 0, 0, std::nullopt},     // below 0: empty
        {kNaN, 10, 0, 0, std::nullopt},
    };
    for (const ProgressCase& c : cases) {
        const auto face = T::ExportProgress::at(c.progress, c.elapsed);
        EXPECT_EQ(face.percent, c.percent) << c.progress;
        EXPECT_DOUBLE_EQ(face.fraction, c.fraction) << c.progress;
        EXPECT_EQ(face.secondsLeft, c.left) << c.progress;
    }
}

TEST(InspectorTexts, ExportDetails) {
    QLocale::setDefault(QLocale::c());
    // At one half the time left equals the time elapsed, hence 42. In the second call progress is
    // below the threshold, and the separator goes together with the missing estimate.
    EXPECT_EQ(T::exportDetails("Take.mp4", "1080p", 1.5, T::ExportProgress::at(0.5, 42)),
              QString::fromUtf8("Take.mp4 · 1080p · 1.5× · about 42 s left"));
    EXPECT_EQ(T::exportDetails("Take.mov", "4K", 1, T::ExportProgress::at(0.01, 42)),
              QString::fromUtf8("Take.mov · 4K · 1×"));
}

}  // namespace
