/*
 * Runs scrolling captures against a fake page, so the joined picture can be compared pixel by
 * pixel with the page it came from. FakePage plays both the wheel and the screen: scrollDown moves
 * an offset, and the installed grabber copies the rows now in view. Without the accessibility
 * permission the capture is manual and the test moves the offset itself. Grabs run on pool
 * threads, so tests wait for results, and TearDown must let running grabs end before the page
 * goes. The last tests check the selection limits and the placement of the HUD without any
 * capture.
 */
#include "shell/ScrollCapture.h"

#include "design/IconButton.h"
#include "platform/Permissions.h"
#include "platform/Screens.h"
#include "platform/SyntheticInput.h"
#include "shell/ScrollHUD.h"
#include "shell/core/Stitcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <atomic>
#include <cstdint>

using namespace pelmar;
using pelmar::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// A tall page of coloured blocks, as unlike itself from row to row as a
// real page of text.
QImage makePage(int width, int height) {
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    // A fixed seed gives the same sequence of numbers in each run, so a failed join can be
    // repeated.
    std::uint64_t state = 11;
    auto next = [&] {
        // The unsigned product wraps at 64 bits, which serves as the modulus. The top 31 bits are
        // returned, because the low bits of such a generator repeat quickly.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int i = 0; i < height / 4; ++i) {
        const QColor c(int(next() & 0xFF), int(next() & 0xFF), int(next() & 0xFF));
        p.fillRect(int(next() % width), int(next() % height), int(next() % 120 + 8), int(next() % 14 + 2), c);
    }
    return page;
}

// The page behind the selection, moved by the wheel: each notch scrolls a
// number of pixels that is not a round share of a pass.
class FakePage final : public SyntheticInput {
public:
    FakePage(int width, int height, int viewport, int pixelsPerClick)
        : page(makePage(width, height)), viewport(viewport), perClick(pixelsPerClick) {}

    std::optional<QPoint> pointer() const override { return at; }
    // The interface methods are const, so the state they change is mutable. Counting the warps
    // lets a test tell whether the pointer was touched at all.
    bool warp(QPoint to) const override {
        at = to;
        ++warps;
        return true;
    }
    bool scrollDown(int clicks) const override {
        // Stops at the last full view: a page of 3000 with a viewport of 600 ends at offset 2400.
        // Further notches then change nothing, just as at the end of a real page.
        offset = std::clamp(offset + clicks * perClick, 0, page.height() - viewport);
        return true;
    }
    QImage frame() const {
        QImage shown = page.copy(0, offset, page.width(), viewport);
        // Counted after the copy, so a test that sees the count rise may move the page without
        // altering that frame.
        ++grabs;
        return shown;
    }

    QImage page;
    int viewport;
    int perClick;
    // Atomic because the GUI thread scrolls while grabs read the offset, and raise their own
    // count, on pool threads.
    mutable std::atomic<int> offset{0};
    mutable std::atomic<int> grabs{0};
    mutable QPoint at{5, 5};
    mutable int warps = 0;
};

// What the capture handed over. The count shows that delivery happens once, and an empty image
// stands for a capture that was cancelled or failed.
struct Result {
    int calls = 0;
    std::optional<QImage> image;
};

class ScrollCaptureGui : public ::testing::Test {
protected:
    void SetUp() override {
        screens.screens = {ScreenInfo{"fake-0", 1, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1.0, nullptr}};
        Screens::install(&screens);
        Permissions::install(&permissions);
    }
    void TearDown() override {
        // Cancelling comes first, while the callback's target still exists. The grabber refers to
        // the page, so it is removed only after the running grabs have ended.
        if (ScrollCapture::active()) ScrollCapture::active()->cancel();
        // Grabs still in flight read the page.
        QThreadPool::globalInstance()->waitForDone();
        ScrollCapture::setGrabber({});
        SyntheticInput::install(nullptr);
        Permissions::install(nullptr);
        Screens::install(nullptr);
    }

    // The reference stays valid until the next call or the end of the fixture, since the fixture
    // owns the page.
    FakePage& usePage(int width, int height, int viewport, int pixelsPerClick) {
        fake = std::make_unique<FakePage>(width, height, viewport, pixelsPerClick);
        FakePage& page = *fake;
        SyntheticInput::install(&page);
        ScrollCapture::setGrabber([&page](const QRectF& rect) -> std::expected<QImage, Capture::CaptureError> {
            // One point must equal one pixel on the fake screen, so the grabbed rectangle has to
            // match the page's width and viewport exactly.
            EXPECT_EQ(rect.size(), QSizeF(page.page.width(), page.viewport));
            return page.frame();
        });
        return page;
    }

    void start(Result& result, const QRectF& rect) {
        ScrollCapture::start(rect, [&result](std::optional<QImage> image) {
            ++result.calls;
            result.image = std::move(image);
        });
    }

    FakeScreens screens;
    FakePermissions permissions;
    std::unique_ptr<FakePage> fake;
    Result result;  // outlives the test body: TearDown may still end a capture
};

// Both sides are converted because QImage treats pictures of different formats as unequal, and in
// RGB32 it ignores the unused alpha byte.
bool samePixels(const QImage& a, const QImage& b) {
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

TEST_F(ScrollCaptureGui, AutomaticCaptureJoinsTheWholePage) {
    FakePage& page = usePage(640, 3000, 600, 37);
    start(result, QRectF(100, 300, 640, 600));
    ASSERT_NE(ScrollCapture::active(), nullptr);
    EXPECT_TRUE(ScrollCapture::active()->isAutomatic());
    // The page has to be scrolled to its end, 2400 pixels in notches of 37, hence the long limit.
    // Since 2400 is no multiple of 37, the last notch is cut short and the join must find the true
    // overlap.
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }, 120s));
    ASSERT_TRUE(result.image);
    EXPECT_TRUE(samePixels(*result.image, page.page)) << result.image->height();
    EXPECT_EQ(page.at, QPoint(5, 5)) << "the pointer goes back where it was";
    EXPECT_GT(page.warps, 2);
    EXPECT_EQ(ScrollCapture::active(), nullptr);
    // Keeps watching for a while after delivery, so that a second call to the callback would be
    // caught.
    EXPECT_FALSE(waitUntil([&] { return result.calls > 1; }, 300ms));
}

TEST_F(ScrollCaptureGui, StopsGrowingAtTheTallestPicture) {
    // On a tall portrait screen, so that fewer passes reach the limit.
    screens.screens.front().geometry = screens.screens.front().availableGeometry = QRect(0, 0, 2160, 3840);
    FakePage& page = usePage(160, 26000, 2400, 90);
    start(result, QRectF(0, 0, 160, 2400));
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }, 300s));
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->height(), ScrollCapture::kTallest);
    // The result must be the top of the page, so the limit cuts the bottom off and shifts nothing.
    EXPECT_TRUE(samePixels(*result.image, page.page.copy(0, 0, 160, ScrollCapture::kTallest)));
}

TEST_F(ScrollCaptureGui, FinishBeforeThePageMovedGivesOneFrame) {
    permissions.values[Permissions::Kind::accessibility] = false;
    FakePage& page = usePage(640, 3000, 600, 37);
    start(result, QRectF(100, 300, 640, 600));
    ASSERT_FALSE(ScrollCapture::active()->isAutomatic());
    // Pressed right after the start, perhaps before the first grab has returned; one whole frame
    // must still be delivered.
    ScrollCapture::active()->hud()->finishButton()->click();
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }));
    ASSERT_TRUE(result.image);
    EXPECT_TRUE(samePixels(*result.image, page.page.copy(0, 0, 640, 600)));
    EXPECT_EQ(page.warps, 0) << "manual captures leave the pointer alone";
}

TEST_F(ScrollCaptureGui, ManualCaptureFollowsTheUsersScrolling) {
    permissions.values[Permissions::Kind::accessibility] = false;
    FakePage& page = usePage(640, 3000, 600, 37);
    start(result, QRectF(100, 300, 640, 600));
    ScrollCapture* capture = ScrollCapture::active();
    ASSERT_TRUE(waitUntil([&] { return page.grabs > 0; }));  // the first frame is taken
    for (int step = 1; step <= 3; ++step) {
        // Moves of 250 leave 350 of the 600 rows in common with the previous frame, which is what
        // the join has to match.
        page.offset = 250 * step;
        // captured() counts the frames joined to the first one, so the label shows one more: after
        // step 1 it reads 2 screens and 850 px.
        ASSERT_TRUE(waitUntil([&] { return capture->captured() == step; }));
        EXPECT_EQ(capture->hud()->label()->text(),
                  QString("%1 screens · %2 px").arg(step + 1).arg(600 + 250 * step));
    }
    // A page that does not move keeps a manual capture open.
    EXPECT_FALSE(waitUntil([&] { return result.calls > 0; }, 500ms));
    ScrollCapture::toggle({});  // the shortcut again: finish and keep
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }));
    ASSERT_TRUE(result.image);
    // The first 600 rows and three moves of 250 make 1350.
    EXPECT_TRUE(samePixels(*result.image, page.page.copy(0, 0, 640, 1350)));
}

TEST_F(ScrollCaptureGui, GrantingAccessibilitySwitchesToAutomatic) {
    permissions.values[Permissions::Kind::accessibility] = false;
    FakePage& page = usePage(640, 3000, 600, 37);
    start(result, QRectF(100, 300, 640, 600));
    ScrollHUD* hud = ScrollCapture::active()->hud();
    EXPECT_EQ(hud->label()->text(), "Scroll the page yourself, then press ✓");
    // isHidden() tells whether the button itself was hidden, whether or not the HUD is on screen
    // yet.
    EXPECT_FALSE(hud->allow()->isHidden());
    hud->adjustSize();
    hud->grab().save(QString::fromStdString((test::outputDir() / "scroll-hud-manual.png").string()));

    // The capture is already running; it has to notice the new permission by itself, with no
    // restart and the same HUD. It is still under way when the test ends, so TearDown cancels it.
    permissions.values[Permissions::Kind::accessibility] = true;
    ASSERT_TRUE(waitUntil([&] { return ScrollCapture::active() && ScrollCapture::active()->isAutomatic(); }));
    EXPECT_TRUE(hud->allow()->isHidden());
    EXPECT_EQ(hud->label()->text(), "Scrolling for you…");
    ASSERT_TRUE(waitUntil([&] { return page.offset > 0; }));
    hud->grab().save(QString::fromStdString((test::outputDir() / "scroll-hud-automatic.png").string()));
}

TEST_F(ScrollCaptureGui, CancelDeliversNothingAndRestoresThePointer) {
    FakePage& page = usePage(640, 3000, 600, 37);
    start(result, QRectF(100, 300, 640, 600));
    // Waits until some frames are joined, so that there is a partial picture to throw away and a
    // moved pointer to put back.
    ASSERT_TRUE(waitUntil([&] { return ScrollCapture::active() && ScrollCapture::active()->captured() >= 2; }));
    ScrollCapture::active()->hud()->cancelButton()->click();
    // Cancelling calls back before click() returns, so no wait is needed. The later wait shows
    // that a grab still under way does not deliver a second time.
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.image, std::nullopt);
    EXPECT_EQ(page.at, QPoint(5, 5));
    EXPECT_EQ(ScrollCapture::active(), nullptr);
    EXPECT_FALSE(waitUntil([&] { return result.calls > 1; }, 500ms));
}

TEST_F(ScrollCaptureGui, FailedFirstGrabDeliversNothing) {
    ScrollCapture::setGrabber([](const QRectF&) -> std::expected<QImage, Capture::CaptureError> {
        return std::unexpected(Capture::CaptureError{Capture::Failure::noAccess, {}});
    });
    start(result, QRectF(100, 300, 640, 600));
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }));
    EXPECT_EQ(result.image, std::nullopt);
    EXPECT_EQ(ScrollCapture::active(), nullptr);
}

TEST(ScrollCaptureRules, SelectionsUnder80PointsAreRefused) {
    // The limit of 80 is included and holds for each side separately: half a point less in either
    // one is refused.
    EXPECT_TRUE(ScrollCapture::acceptsSelection(QRectF(0, 0, 80, 80)));
    EXPECT_FALSE(ScrollCapture::acceptsSelection(QRectF(0, 0, 79.5, 80)));
    EXPECT_FALSE(ScrollCapture::acceptsSelection(QRectF(0, 0, 80, 79.5)));
    EXPECT_FALSE(ScrollCapture::acceptsSelection(QRectF(0, 0, 0, 0)));
}

struct PlacementCase {
    const char* name;
    QRectF rect;
    QPointF expected;
};

// The expected points are the HUD's lower left corner. It is 360 by 48 and stands centred, 12 from
// the selection and at least 8 from the screen's edges. For the first case, 800 - 180 = 620 and
// 400 - 48 - 12 = 340. Near the bottom, 40 - 60 is too low, so it goes above at 340 + 12. Near the
// right edge, x stops at 1920 - 360 - 8 = 1552.
TEST(ScrollHUDPlacement, StandsBesideTheSelection) {
    // Screen space, y up: a 1920 × 1080 screen with a 30-point panel at the top.
    const QRectF visible(0, 0, 1920, 1050);
    const PlacementCase cases[] = {
        {"below", {500, 400, 600, 300}, {620, 400 - 48 - 12}},
        {"near the bottom: above", {500, 40, 600, 300}, {620, 352}},
        {"filling the screen", {0, 0, 1920, 1050}, {780, 8}},
        {"near the left edge", {0, 400, 100, 300}, {8, 340}},
        {"near the right edge", {1850, 400, 70, 300}, {1552, 340}},
    };
    for (const PlacementCase& c : cases) EXPECT_EQ(ScrollHUD::placement(c.rect, visible), c.expected) << c.name;
}

}  // namespace
