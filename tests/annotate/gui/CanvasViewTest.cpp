// The canvas widget's draw pass: marks beyond a crop, the checkerboard, and
// the readout callback that follows the drawn scale.
#include "annotate/CanvasView.h"
#include "annotate/MarkFixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

namespace pelmar {
namespace {

// render() paints on the spot, without a shown window or a turn of the event loop. The tests lean
// on that: the paint is also what updates the drawn scale.
QImage rendered(CanvasView& view) {
    QImage image(view.size(), QImage::Format_RGB32);
    view.render(&image);
    return image;
}

// Goes through the geometry as it stands at the call, so ask again after a resize or a new crop.
QPoint viewPoint(const CanvasView& view, QPointF imagePoint) {
    const CanvasGeometry& g = view.model().geometry();
    return CanvasGeometry::imageTransform(g.imageRect(), g.imageSize, g.crop).map(imagePoint).toPoint();
}

TEST(CanvasView, MarksBeyondTheCropShowFaintly) {
    QImage white(1000, 800, QImage::Format_RGB32);
    white.fill(Qt::white);
    CanvasView view(white);
    view.resize(1000, 360);  // room beside the cropped image
    view.setMarks({test::mark(Mark::Kind::arrow, {20, 200}, {300, 200}, 12, Qt::red)});
    // The crop spans x 100 to 500, so the arrow from x 20 to 300 crosses its left edge: 80 pixels
    // of it lie outside.
    view.showCrop({100, 100, 400, 300});
    EXPECT_EQ(view.model().image().size(), QSize(400, 300));
    const QImage shown = rendered(view);

    const QColor inside = shown.pixelColor(viewPoint(view, {150, 200}));
    EXPECT_EQ(inside, QColor(Qt::red)) << "full strength inside the crop";
    const QColor outside = shown.pixelColor(viewPoint(view, {60, 200}));
    // Red ink adds no green, so green stands in for the ground. Over a ground of 18, red is 76.5 +
    // 12.6 = 89 and green 13, against an expected 86; the tolerance of 12 covers that gap.
    EXPECT_NEAR(outside.red(), 0.3 * 255 + 0.7 * outside.green(), 12) << "30 % over the checkerboard";
    EXPECT_LT(outside.green(), 30);
    const QColor ground = shown.pixelColor(viewPoint(view, {60, 150}));
    EXPECT_LT(ground.red(), 30) << "no image outside the crop, only the checkerboard";
    EXPECT_TRUE(ground == QColor(0x0A0A0A) || ground == QColor(0x121212));
}

TEST(CanvasView, TheReadoutFollowsTheDrawnScaleOnTheNextTurn) {
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::gray);
    CanvasView view(image);
    int calls = 0;
    view.onGeometryChange = [&] { ++calls; };
    // Both sides lose 40 to margins: 400 / 400 across and 200 / 200 down.
    view.resize(440, 240);  // fitted at 1 point per pixel
    rendered(view);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0) << "the scale starts at 1";
    EXPECT_DOUBLE_EQ(view.model().displayScale(), 1);

    view.resize(240, 240);  // 0.5
    rendered(view);
    EXPECT_EQ(calls, 0) << "never from inside the paint";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_DOUBLE_EQ(view.model().displayScale(), 0.5);

    view.resize(240, 241);  // the width decides: no change
    rendered(view);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);

    // Across there is room for 600 / 400 = 1.5, down for 200 / 200 = 1; the smaller wins.
    view.resize(640, 240);  // height-limited: 1
    rendered(view);
    rendered(view);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2) << "one call per change";
}

TEST(CanvasView, TabCopiesTheSampledColour) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x40, 0x60));
    CanvasView view(image);
    view.resize(240, 140);
    QString copied;
    view.onHover = [&](std::optional<QColor> c) { copied = c ? CanvasModel::hex(*c) : QString(); };
    view.show();
    view.activateWindow();
    view.setFocus();
    // Key events need an active window, and Tab must reach the canvas instead of moving the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::mouseMove(&view, viewPoint(view, {50, 50}));
    EXPECT_EQ(copied, QString("#204060"));
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("#204060"));
}

}  // namespace
}  // namespace pelmar
