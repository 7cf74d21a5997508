/*
 * Checks the toast, first as plain arithmetic on widths and frames, then as a live window on two
 * faked screens. Toast::show makes the toast that Toast::current then returns, starting right of
 * its place and sliding in while it fades up. A toast that ends, by its timer, a click or a newer
 * toast, stops being current at once but lives on until its way out has played. The tests
 * therefore hold it in a QPointer and wait for that to turn null. The fixture must put the fake
 * screens in before a toast is shown and take them out again afterwards.
 */
#include "design/Toast.h"
#include "design/PanelWindow.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"
#include "support/TestSupport.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Two screens side by side: the toast is expected on the first, the second is there to be passed
// over.
class ToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        main.availableGeometry = QRect(0, 30, 1920, 1050);  // a top bar of 30
        ScreenInfo side;
        side.name = "DP-2";
        side.geometry = QRect(1920, 0, 1280, 1024);
        side.availableGeometry = side.geometry;
        screens_.screens = {main, side};
        Screens::install(&screens_);
    }
    // A toast still up is deleted outright, without its way out, while the screens are still
    // installed. The query is cleared as well, or the next test's toast would take the level meant
    // for live annotation.
    void TearDown() override {
        if (Toast* toast = Toast::current())
            delete toast;
        Screens::install(nullptr);
        Toast::setLiveAnnotationQuery(nullptr);
    }

    // Installed by its address, so a test may still change the list after SetUp.
    FakeScreens screens_;
};

// The width of the text alone, unrounded: the message in semi-bold and, if there is a detail, two
// spaces and the detail in regular. The spaces are measured in the regular face, as part of the
// detail.
qreal textWidth(const QString& message, const QString& detail) {
    qreal w = QFontMetricsF(Typeface::sans(13, QFont::DemiBold)).horizontalAdvance(message);
    if (!detail.isEmpty())
        w += QFontMetricsF(Typeface::sans(13, QFont::Normal)).horizontalAdvance("  " + detail);
    return w;
}

}  // namespace

TEST_F(ToastTest, WidthFollowsTheTextUpTo380) {
    EXPECT_EQ(Toast::widthFor("Hi", ""), int(std::ceil(textWidth("Hi", ""))) + 47);
    EXPECT_EQ(Toast::widthFor("Copied", "photo.png"),
              int(std::ceil(textWidth("Copied", "photo.png"))) + 47);
    const QString longDetail(200, QChar('w'));
    // The toast adds 47 to its text, so 380 - 47 = 333 is the widest text that still fits. This
    // makes sure the next line tests the cap.
    ASSERT_GT(textWidth("Saved", longDetail), 333);
    EXPECT_EQ(Toast::widthFor("Saved", longDetail), 380);
}

TEST_F(ToastTest, FramesSitSixteenPointsInsideTheBottomRightCorner) {
    // Screen space: y up, the visible frame starts 0 pt above the bottom.
    const QRectF target = Toast::targetFrame(QRectF(0, 0, 1920, 1050), 200);
    // 1920 - 200 - 16 = 1704 across and 16 up from the bottom. The way in starts 24 to the right
    // of that, the way out ends only 16 to the right.
    EXPECT_EQ(target, QRectF(1704, 16, 200, 32));
    EXPECT_EQ(Toast::enterFrame(target), QRectF(1728, 16, 200, 32));
    EXPECT_EQ(Toast::leaveFrame(target), QRectF(1720, 16, 200, 32));
}

TEST_F(ToastTest, SlidesInFromTheRightToTheMainScreensCorner) {
    Toast::show("Saved", "Screenshot 2024-05-01 101010.png", "arrow.down.to.line", 2.8);
    QPointer<Toast> toast = Toast::current();
    ASSERT_TRUE(toast);
    const int w = Toast::widthFor("Saved", "Screenshot 2024-05-01 101010.png");
    // Widget geometry counts y downwards: the usable area ends at 30 + 1050 = 1080, so the top
    // edge is at 1080 - 16 - 32 = 1032.
    const QRect target(1920 - w - 16, 30 + 1050 - 16 - 32, w, 32);
    // Read before the event loop has turned, so the toast still stands at the start of its slide.
    EXPECT_EQ(toast->geometry(), target.translated(24, 0));
    EXPECT_EQ(toast->level(), WindowLevel::status);
    EXPECT_EQ(toast->text(), "Saved  Screenshot 2024-05-01 101010.png");
    ASSERT_TRUE(test::waitUntil([&] { return toast->geometry() == target; }));
    ASSERT_TRUE(test::waitUntil([&] { return toast->windowOpacity() == 1.0; }));
    EXPECT_TRUE(toast->timerActive());
}

TEST_F(ToastTest, EmptyDetailShowsTheMessageAlone) {
    Toast::show("Nothing to keep", "", "exclamationmark.circle", 2.8);
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(Toast::current()->text(), "Nothing to keep");
}

TEST_F(ToastTest, ANewToastSendsTheCurrentOneOut) {
    Toast::show("First", "", "doc.on.doc", 2.8);
    QPointer<Toast> first = Toast::current();
    Toast::show("Second", "", "doc.on.doc", 2.8);
    QPointer<Toast> second = Toast::current();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isLeaving());
    // A leaving toast no longer counts its duration, so it cannot be ended a second time.
    EXPECT_FALSE(first->timerActive());
    EXPECT_TRUE(second->timerActive());
    ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));  // gone once out
    // The end of the first must not clear the current toast, which is the second by now.
    EXPECT_EQ(Toast::current(), second.data());
}

TEST_F(ToastTest, EndsAfterItsDurationOrOnAClick) {
    Toast::show("Copied", "", "doc.on.doc", 0.2);
    QPointer<Toast> timed = Toast::current();
    ASSERT_TRUE(test::waitUntil([&] { return timed.isNull(); }));
    EXPECT_EQ(Toast::current(), nullptr);

    // A minute is far longer than the test waits, so only the click can end this one.
    Toast::show("Copied", "", "doc.on.doc", 60);
    QPointer<Toast> clicked = Toast::current();
    ASSERT_TRUE(test::waitUntil([&] { return clicked->windowOpacity() == 1.0; }));
    QTest::mouseClick(clicked.data(), Qt::LeftButton, {}, QPoint(20, 16));
    // Current is empty straight after the click, while the window itself still exists; the next
    // line relies on that.
    EXPECT_EQ(Toast::current(), nullptr);
    EXPECT_FALSE(clicked->timerActive());
    ASSERT_TRUE(test::waitUntil([&] { return clicked.isNull(); }));
}

TEST_F(ToastTest, StandsAboveLiveAnnotationWhileItIsUp) {
    Toast::setLiveAnnotationQuery([] { return true; });
    Toast::show("Saved", "", "arrow.down.to.line", 2.8);
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(Toast::current()->level(), WindowLevel::overlayToolbar);
}

TEST_F(ToastTest, WithNoScreenThereIsNoToast) {
    // The fake stays installed but has no screen to offer, so there is no corner to place a toast
    // in.
    screens_.screens.clear();
    Toast::show("Saved", "", "arrow.down.to.line", 2.8);
    EXPECT_EQ(Toast::current(), nullptr);
}

TEST_F(ToastTest, SnapshotViewIsTheLaidOutGlass) {
    struct Case {
        const char* name;
        QString message, detail, symbol;
    } cases[] = {
        {"toast-saved.png", "Saved", "Screenshot 2024-05-01 at 10.10.10.png", "arrow.down.to.line"},
        {"toast-copied.png", "Copied", "", "doc.on.doc"},
        {"toast-error.png", "Nothing to optimise", "", "exclamationmark.circle"},
        {"toast-long.png", "Compressed", QString("a very long file name that goes on ") + QString(8, 'x') +
                                             " and on until it must be cut off.png", "checkmark.circle.fill"},
    };
    // Four rows of 50 and a margin of 10, in doubled pixels. A further case needs a larger factor
    // here, or its row falls off the sheet.
    QImage sheet(QSize(420, 50 * 4 + 10) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(QColor(58, 72, 96));
    QPainter painter(&sheet);
    int y = 10;
    for (const Case& c : cases) {
        auto view = Toast::snapshotView(c.message, c.detail, c.symbol);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->parentWidget(), nullptr);
        EXPECT_FALSE(view->isVisible());
        EXPECT_EQ(view->size(), QSize(Toast::widthFor(c.message, c.detail), 32)) << c.name;
        // DrawChildren without the window background flag leaves the sheet's colour showing where
        // the toast paints nothing.
        view->render(&painter, QPoint(10, y), QRegion(), QWidget::DrawChildren);
        y += 50;
    }
    painter.end();
    EXPECT_EQ(Toast::current(), nullptr);  // snapshots never become current
    sheet.save(QString::fromStdString((test::outputDir() / "toasts.png").string()));
}
