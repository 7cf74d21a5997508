#include "shell/ScrollCapture.h"

#include "shell/RegionOverlay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTextStream>
#include <map>

#include "XInput.h"  // last: Xlib macros

using namespace pelmar;
using pelmar::test::waitUntil;
using namespace std::chrono_literals;

namespace {

struct PageInfo {
    QRect viewport;  // Qt global coordinates
    int contentHeight = 0;
    int rowHeight = 0;
};

// The row number that the test page's bar code gives for pixel row y, or -1.
int rowAt(const QImage& image, int y) {
    const QColor marker = image.pixelColor(14, y);
    if (marker.red() < 180 || marker.green() > 60 || marker.blue() > 60) return -1;
    int number = 0;
    for (int bit = 0; bit < 10; ++bit) {
        const QColor cell = image.pixelColor(28 + bit * 14 + 5, y);
        if (cell.lightness() < 60) number |= 1 << (9 - bit);
        else if (cell.lightness() < 150) return -1;
    }
    return number;
}

// Each band of rows with one number: its number and its first pixel row.
std::vector<std::pair<int, int>> bands(const QImage& image) {
    std::vector<std::pair<int, int>> found;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const int n = rowAt(image, y);
        if (n >= 0 && n != last) found.emplace_back(n, y);
        last = n;
    }
    return found;
}

// The test page on screen; a capture of its viewport records what it delivers.
class ScrollCaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        pageProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pageProcess.start(QCoreApplication::applicationDirPath() + "/pelmar_scroll_page", {"300"});
        ASSERT_TRUE(pageProcess.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return pageProcess.canReadLine(); }, 30s));
        const QStringList fields = QString::fromUtf8(pageProcess.readLine()).trimmed().split(' ');
        ASSERT_EQ(fields.size(), 7);
        page = {QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt()),
                fields[5].toInt(), fields[6].toInt()};
    }
    void TearDown() override {
        if (ScrollCapture::active()) ScrollCapture::active()->cancel();
        pageProcess.kill();
        pageProcess.waitForFinished();
    }

    // Starts a capture and drags out the page's viewport in its picker; the
    // pointer ends at the viewport's bottom-right corner.
    void captureViewport() {
        ScrollCapture::toggle([this](std::optional<QImage> image) {
            ++calls;
            picture = std::move(image);
        });
        ASSERT_TRUE(waitUntil([&] { return RegionOverlay::isActive() && input.grabbedElsewhere(); }));
        input.moveTo(page.viewport.topLeft());
        input.button(1, true);
        input.moveTo(page.viewport.center());
        input.moveTo(released());
        input.button(1, false);
    }
    QPoint released() const { return page.viewport.topLeft() + QPoint(page.viewport.width(), page.viewport.height()); }

    QProcess pageProcess;
    PageInfo page;
    test::XInput input;
    std::optional<QImage> picture;
    int calls = 0;
};

TEST_F(ScrollCaptureX11, CapturesATallPageIntoOnePicture) {
    ASSERT_NO_FATAL_FAILURE(captureViewport());

    // A look at the bar while it works.
    ASSERT_TRUE(waitUntil([&] { return ScrollCapture::active() && ScrollCapture::active()->captured() >= 2; }, 60s));
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((test::outputDir() / "scroll-capture-running.png").string()));
    EXPECT_TRUE(ScrollCapture::active()->isAutomatic());

    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 300s));
    ASSERT_TRUE(picture);
    picture->save(QString::fromStdString((test::outputDir() / "scroll-capture-page.png").string()));

    EXPECT_EQ(picture->width(), page.viewport.width());
    EXPECT_NEAR(picture->height(), page.contentHeight, 5);
    // Every row once, in order, each where the page has it: no band repeated
    // or missing anywhere along the joins.
    const auto found = bands(*picture);
    ASSERT_EQ(found.size(), static_cast<std::size_t>(page.contentHeight / page.rowHeight));
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].first, static_cast<int>(i));
        EXPECT_NEAR(found[i].second, found[0].second + static_cast<int>(i) * page.rowHeight, 2) << "row " << i;
    }
    EXPECT_EQ(calls, 1);
}

// Our panels never take the keyboard: Escape is taken from the display
// while a capture runs, and given back after.
TEST_F(ScrollCaptureX11, EscapeCancelsARunningCapture) {
    ASSERT_NO_FATAL_FAILURE(captureViewport());

    // Running and scrolling by itself, with the pointer moved onto the page.
    ASSERT_TRUE(waitUntil([&] { return ScrollCapture::active() && ScrollCapture::active()->captured() >= 1; }, 60s));
    EXPECT_NE(input.pointer(), released());
    EXPECT_FALSE(input.canGrabKey(XK_Escape));
    input.key(XK_Escape);

    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 20s));
    EXPECT_FALSE(picture);
    EXPECT_EQ(ScrollCapture::active(), nullptr);
    EXPECT_EQ(input.pointer(), released());
    EXPECT_TRUE(input.canGrabKey(XK_Escape));
    // Nothing arrives late.
    EXPECT_FALSE(waitUntil([&] { return calls > 1; }, 500ms));
    EXPECT_EQ(calls, 1);
}

}  // namespace
