// The result card: its pictures in each state (kept as golden copies and left
// in test-output for review), its animation clock and its clicks.
#include "compress/CompressTestSupport.h"
#include "compress/ResultCard.h"
#include "design/core/Typeface.h"

#include <QPainter>
#include <QTest>

namespace pelmar::test {
namespace {

using namespace std::chrono_literals;

class ResultCardTest : public CompressTest {
protected:
    // Before the card takes its fonts.
    static void SetUpTestSuite() { Typeface::registerFonts(); }
    void SetUp() override {
        CompressTest::SetUp();
        card_.resize(250, 160);
    }

    QImage picture() {
        QImage image(500, 320, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter p(&image);
        card_.paintCard(p);
        return image;
    }

    // Lets the clock run in frames, as the card's timer would.
    void run(std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 16ms) {
            clock_.advance(16ms);
            card_.tick();
        }
    }

    static PanelBatch::CardValues finished(std::int64_t before, std::int64_t after) {
        PanelBatch::CardValues v;
        v.before = before;
        v.after = after;
        v.finished = true;
        v.progress = 1;
        return v;
    }

    static QImage flat(QColor colour) {
        QImage image(250, 160, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    }

    static QImage window() {
        QImage image(400, 260, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(236, 238, 242));
        QPainter p(&image);
        p.fillRect(0, 0, 400, 28, QColor(52, 56, 66));
        p.fillRect(0, 28, 90, 232, QColor(214, 218, 226));
        for (int y = 50; y < 240; y += 22) p.fillRect(110, y, 250 - (y % 60), 8, QColor(120, 126, 140));
        return image;
    }

    void expectGolden(const char* name) {
        EXPECT_EQ(compareGolden(picture(), "tests/compress/gui/golden", name), "") << name;
    }

    ResultCard card_;
    const QStringList levels_{"Light", "Balanced", "Strong"};
};

TEST_F(ResultCardTest, Pictures) {
    card_.setOptions(levels_, 1);
    PanelBatch::CardValues working;
    working.before = 12'400'000;
    working.progress = 0.4;
    card_.setValues(working);
    card_.tick();
    expectGolden("hud-working");

    // Finished with Strong chosen over a light picture.
    card_.setOptions(levels_, 2);
    card_.setValues(finished(8'700'000, 2'700'000));
    card_.showPreview(flat(QColor::fromRgbF(244 / 255.0, 244 / 255.0, 242 / 255.0)));
    run(400ms);
    EXPECT_EQ(card_.previewMix(), 1);
    expectGolden("hud-done");

    PanelBatch::CardValues small = finished(400'000, 400'000);
    small.nothingGained = true;
    card_.setValues(small);
    card_.showPreview(window());
    run(400ms);
    expectGolden("hud-already-small");

    PanelBatch::CardValues batch = finished(3'600'000, 1'250'000);
    batch.canReveal = true;
    batch.count = 3;
    card_.setValues(batch);
    expectGolden("hud-three-files");

    int closed = 0;
    card_.beginClosing([&] { ++closed; });
    clock_.advance(100ms);
    card_.tick();
    EXPECT_NEAR(card_.skeletonMix(), 0.5, 1e-6);
    expectGolden("hud-closing");
    run(200ms);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(card_.isAnimating());
    EXPECT_FALSE(card_.isClosing());
}

// A page of a white document: black text on white, as a user copies it.
QImage whiteDocument() {
    QImage image(500, 320, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 24; y < 320; y += 18) p.fillRect(30, y, 440 - (y * 7) % 120, 7, QColor(40, 40, 40));
    return image;
}

// The mean luminance of the picture's pixels inside `area` (card points).
double meanLuminance(const QImage& picture, const QRectF& area) {
    double sum = 0;
    int n = 0;
    const QRect pixels = QRectF(area.topLeft() * 2, area.size() * 2).toRect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x, ++n) sum += qGray(picture.pixel(x, y));
    return sum / std::max(n, 1);
}

TEST_F(ResultCardTest, TheNumbersReadOverAWhiteDocument) {
    card_.setOptions(levels_, 0);
    card_.setValues(finished(26'000, 9'000));
    card_.showPreview(whiteDocument());
    run(400ms);
    expectGolden("hud-over-document");
    // The light ink of "26 → 9 KB" stands on a dark ground, not on the
    // greyed page: the ground left and right of the line's middle.
    const QImage shown = picture();
    EXPECT_LT(meanLuminance(shown, QRectF(64, 84, 6, 16)), 70);
    EXPECT_LT(meanLuminance(shown, QRectF(180, 84, 6, 16)), 70);

    PanelBatch::CardValues working;
    working.before = 26'000;
    working.progress = 0.5;
    card_.setValues(working);
    EXPECT_LT(meanLuminance(picture(), QRectF(85, 63, 4, 16)), 70);
}

TEST_F(ResultCardTest, AFailureSaysWhy) {
    card_.setOptions(levels_, 1);
    PanelBatch::CardValues failed = finished(26'000, 26'000);
    failed.nothingGained = true;
    failed.failure = QStringLiteral("Could not compress: /home/ada/.cache/pelmar/tmp belongs to another user");
    card_.setValues(failed);
    card_.showPreview(whiteDocument());
    run(400ms);
    expectGolden("hud-failed");
}

// The turned sweep must reach every corner: a band cut short shows a hard
// bright edge across the bottom-right and top-left corners as it passes.
TEST_F(ResultCardTest, TheSweepFadesOutEverywhere) {
    card_.setOptions(levels_, 1);
    PanelBatch::CardValues working;
    working.before = 12'400'000;
    card_.setValues(working);
    // Plain stretches beside the corners (device pixels, 2 per point), clear
    // of the buttons, the placeholder, the bar and the chips.
    struct Stretch {
        int y, from, to;
    };
    const Stretch stretches[] = {{300, 412, 476}, {4, 64, 200}};
    int worst = 0;
    for (int frame = 0; frame < 40; ++frame) {
        clock_.advance(33ms);
        card_.tick();
        const QImage image = picture();
        for (const Stretch& s : stretches)
            for (int x = s.from; x < s.to; ++x)
                worst = std::max(worst, std::abs(qGray(image.pixel(x + 1, s.y)) - qGray(image.pixel(x, s.y))));
    }
    EXPECT_LE(worst, 3);
}

TEST_F(ResultCardTest, TheTimerStopsOnlyAtRest) {
    card_.setOptions(levels_, 1);
    card_.startAnimating();
    EXPECT_TRUE(card_.isAnimating());
    card_.setValues(finished(100, 50));
    run(500ms);
    EXPECT_TRUE(card_.isAnimating()) << "no picture yet: the sweep keeps moving";
    card_.showPreview(flat(Qt::gray));
    run(160ms);
    EXPECT_NEAR(card_.previewMix(), 0.5, 0.06);
    EXPECT_TRUE(card_.isAnimating());
    run(200ms);
    EXPECT_EQ(card_.previewMix(), 1);
    EXPECT_FALSE(card_.isAnimating());
}

TEST_F(ResultCardTest, ClicksReachTheCallbacksOnlyWhenPressAndReleaseAgree) {
    card_.setOptions(levels_, 1);
    std::vector<std::int64_t> chosen;
    int closes = 0, reveals = 0, drags = 0;
    card_.onChoose = [&](std::int64_t i) { chosen.push_back(i); };
    card_.onClose = [&] { ++closes; };
    card_.onReveal = [&] { ++reveals; };
    card_.dragItems = [&] {
        ++drags;
        return std::vector<std::filesystem::path>{};
    };
    card_.show();
    const auto& chips = card_.chipRects();
    ASSERT_EQ(chips.size(), 3u);
    const QPoint chip0 = chips[0].center().toPoint(), chip2 = chips[2].center().toPoint();

    QTest::mouseClick(&card_, Qt::LeftButton, {}, chip2);
    QTest::mouseClick(&card_, Qt::LeftButton, {}, QPoint(2, 155));  // left of every chip
    QTest::mousePress(&card_, Qt::LeftButton, {}, chip0);
    QTest::mouseRelease(&card_, Qt::LeftButton, {}, chip2);  // released on another chip
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{2, 0}));

    QTest::mouseClick(&card_, Qt::LeftButton, {}, QPoint(18, 18));
    QTest::mousePress(&card_, Qt::LeftButton, {}, QPoint(18, 18));
    QTest::mouseRelease(&card_, Qt::LeftButton, {}, QPoint(120, 60));
    EXPECT_EQ(closes, 1);

    QTest::mouseClick(&card_, Qt::LeftButton, {}, QPoint(232, 18));
    EXPECT_EQ(reveals, 0) << "no reveal button before there are outputs";

    // Dragging the picture before the run has finished does nothing.
    QTest::mousePress(&card_, Qt::LeftButton, {}, QPoint(120, 60));
    QMouseEvent move(QEvent::MouseMove, QPointF(140, 70), card_.mapToGlobal(QPointF(140, 70)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(&card_, &move);
    QTest::mouseRelease(&card_, Qt::LeftButton, {}, QPoint(140, 70));
    EXPECT_EQ(drags, 0);

    PanelBatch::CardValues done;
    done.finished = true;
    done.canReveal = true;
    card_.setValues(done);
    QTest::mouseClick(&card_, Qt::LeftButton, {}, QPoint(232, 18));
    EXPECT_EQ(reveals, 1);
}

}  // namespace
}  // namespace pelmar::test
