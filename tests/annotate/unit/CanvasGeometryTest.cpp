// Where the canvas shows its image under zoom and pan, the editor window's
// opening size and its Ctrl shortcuts.
#include "annotate/core/CanvasGeometry.h"
#include "annotate/core/EditorRules.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPainter>

using namespace pelmar;

namespace {

// A 240 x 140 view: its drawing area is 200 x 100 at (20, 20).
CanvasGeometry geometry(QSize image) {
    CanvasGeometry g;
    g.bounds = {240, 140};
    g.imageSize = image;
    // The crop starts as the whole image, so source points and shown points coincide until a test
    // sets another crop.
    g.crop = QRectF(QPointF(), QSizeF(image));
    return g;
}

// The scale is the smaller of the two ratios: 400 x 100 into 200 x 100 gives min(0.5, 1) = 0.5, so
// the image is 200 x 50 and the 50 spare points of height are halved, which puts its top at 20 +
// 25 = 45.
TEST(CanvasGeometry, FitsTheImageAndItsBackdropIntoTheInsetView) {
    CanvasGeometry g = geometry({400, 100});
    EXPECT_EQ(g.imageRect(), QRectF(20, 45, 200, 50));
    EXPECT_EQ(g.toImage({20, 45}), QPointF(0, 0));
    EXPECT_EQ(g.toImage({120, 70}), QPointF(200, 50));
    // The crop has the image's own size, so the scale stays 0.5 and just the origin moves. One
    // view point inside the corner is two pixels, added to (100, 10).
    g.crop = {100, 10, 400, 100};
    EXPECT_EQ(g.toImage({21, 46}), QPointF(102, 12)) << "image points count from the uncropped source";

    g.backdrop.preset = Backdrop::presetNamed(u"Sand");
    g.backdrop.padding = 0.1;  // 40 pixels each side: a 480 x 180 canvas
    const QRectF withBackdrop = g.imageRect();
    // The width is the tighter side, 200/480 against 100/180, and the image gets its 400 pixels'
    // share of it, about 166.67 points. Equal padding on both sides leaves the centre where it
    // was.
    EXPECT_NEAR(withBackdrop.width(), 400 * 200.0 / 480, 1e-9);
    EXPECT_EQ(withBackdrop.center(), QPointF(120, 70));

    EXPECT_EQ(geometry({0, 0}).toImage({50, 50}), QPointF()) << "no image, no extent";

    // The draw puts the image there, also from a reduced copy.
    QImage image(400, 100, QImage::Format_RGB32), view(240, 140, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&view);
    EXPECT_EQ(g.backdrop.draw(image, painter, g.fitRect()), withBackdrop);
    // This overload takes the full size apart from the pixels, so the 200 x 50 copy has to land in
    // the same rectangle as the 400 x 100 original.
    EXPECT_EQ(g.backdrop.draw(image.size(), image.scaled(200, 50), painter, g.fitRect()), withBackdrop);
}

// A 100 x 50 crop fits at exactly 2 points per pixel and fills the drawing area. Image point (57,
// 61) is 27 and 21 pixels into the crop, so it maps to (20 + 54, 20 + 42) = (74, 62), and toImage
// must lead back from there.
TEST(CanvasGeometry, TheTransformMapsImagePointsOntoTheImageRect) {
    const CanvasGeometry g = [] {
        CanvasGeometry c = geometry({100, 50});
        c.crop = {30, 40, 100, 50};
        return c;
    }();
    const QRectF ir = g.imageRect();
    const QTransform t = CanvasGeometry::imageTransform(ir, g.imageSize, g.crop);
    EXPECT_EQ(t.map(QPointF(30, 40)), ir.topLeft());
    EXPECT_EQ(t.map(QPointF(130, 90)), ir.bottomRight());
    EXPECT_EQ(g.toImage(t.map(QPointF(57, 61))), QPointF(57, 61));
}

TEST(CanvasGeometry, ZoomStopsWhereAPixelSpansSixteenPoints) {
    // Fitted at 0.5 points per pixel: the zoom stops at 32.
    CanvasGeometry half = geometry({400, 200});
    EXPECT_DOUBLE_EQ(half.maxZoom(), 32);
    // The loop ends because zoomBy returns false once the zoom no longer changes. The 16th step
    // would reach about 35.5 and is cut to 32, yet still counts as a change; the 17th finds the
    // zoom at its limit.
    int steps = 0;
    while (half.zoomBy(CanvasGeometry::zoomInFactor)) ++steps;
    EXPECT_DOUBLE_EQ(half.zoom, 32);
    EXPECT_EQ(steps, 16);  // 1.25^15 < 32 <= 1.25^16
    EXPECT_NEAR(half.imageRect().width() / 400, 16, 1e-9);

    // Already at 20 points per pixel: no zoom in at all.
    CanvasGeometry tiny = geometry({10, 5});
    // 16 / 20 would be 0.8, but the limit never drops below the fitted zoom of 1.
    EXPECT_DOUBLE_EQ(tiny.maxZoom(), 1);
    EXPECT_FALSE(tiny.zoomBy(CanvasGeometry::zoomInFactor));
    EXPECT_EQ(tiny.zoom, 1);

    // "-" at zoom 1 changes nothing.
    CanvasGeometry fitted = geometry({400, 200});
    EXPECT_FALSE(fitted.zoomBy(CanvasGeometry::zoomOutFactor));
    EXPECT_FALSE(fitted.zoomBy(1.00005)) << "steps under 1e-4 are ignored";
    EXPECT_EQ(fitted.zoom, 1);

    // A one-pixel-wide image takes the fitted width itself.
    EXPECT_DOUBLE_EQ(geometry({1, 100}).maxZoom(), 16);
}

// The same geometry goes through all three anchors, so the later steps start from a view already
// zoomed and panned. Three steps of 1.7 give about 4.9, far below the limit of 32, so no step is
// cut short.
TEST(CanvasGeometry, AnAnchoredZoomKeepsThePixelUnderTheAnchor) {
    CanvasGeometry g = geometry({400, 200});
    for (const QPointF anchor : {QPointF(60, 50), QPointF(200, 110), QPointF(120, 70)}) {
        const QPointF pixel = g.toImage(anchor);
        ASSERT_TRUE(g.zoomBy(1.7, anchor));
        EXPECT_NEAR(g.toImage(anchor).x(), pixel.x(), 1e-9);
        EXPECT_NEAR(g.toImage(anchor).y(), pixel.y(), 1e-9);
    }
    // Back to 1 the image is centred again, whatever the anchor.
    ASSERT_TRUE(g.zoomBy(0.001, QPointF(60, 50)));
    EXPECT_EQ(g.zoom, 1);
    EXPECT_EQ(g.pan, QPointF());
    // Without an anchor the view's centre stays put.
    const QPointF centre = g.toImage({120, 70});
    g.zoomBy(2);
    EXPECT_NEAR(g.toImage({120, 70}).x(), centre.x(), 1e-9);
}

TEST(CanvasGeometry, PanningLeavesExactlyEightyPointsInView) {
    struct Case {
        QPointF delta;
        // Measures how much of the image is still in view on the side it was pushed towards.
        // Pushed left, that is the image's right edge, counted from the view's left edge at 0;
        // pushed right, it is the view's width less the image's left edge.
        double (*edge)(const QRectF&, const QSizeF&);
    };
    const Case cases[] = {
        {{-5000, 0}, [](const QRectF& r, const QSizeF&) { return r.right(); }},
        {{5000, 0}, [](const QRectF& r, const QSizeF& b) { return b.width() - r.left(); }},
        {{0, -5000}, [](const QRectF& r, const QSizeF&) { return r.bottom(); }},
        {{0, 5000}, [](const QRectF& r, const QSizeF& b) { return b.height() - r.top(); }},
    };
    for (const Case& c : cases) {
        CanvasGeometry g = geometry({400, 200});
        // At zoom 4 the image is 800 x 400 points, and a pan of 5000 would carry it right out of
        // the 240 x 140 view in each direction. What stays visible is counted against the whole
        // view, not the inset drawing area.
        g.zoomBy(4);
        g.panBy(c.delta);
        EXPECT_NEAR(c.edge(g.imageRect(), g.bounds), CanvasGeometry::keepVisible, 1e-9)
            << c.delta.x() << "," << c.delta.y();
    }
}

TEST(EditorRules, TheWindowFitsTheImageIntoTheWorkArea) {
    const QSizeF screen(1440, 900);
    // A small image does not shrink the window to its own size: the width stays at 760.
    EXPECT_EQ(EditorRules::contentSize({400, 300}, screen), QSizeF(760, 480));
    const QSizeF big = EditorRules::contentSize({3000, 2000}, screen);
    // The size keeps the image's 3:2 shape inside the window: less 40 across and 180 down, 1009 x
    // 826 leaves 969 x 646.
    EXPECT_NEAR(big.width(), 1009, 1e-9);
    EXPECT_NEAR(big.height(), 826, 1e-9);
    // A narrow screen overrides the 760 minimum. The strict upper bound comes first because the
    // near comparison alone would accept a width slightly over.
    EXPECT_LE(EditorRules::contentSize({400, 300}, QSizeF(700, 900)).width(), 644);
    EXPECT_NEAR(EditorRules::contentSize({400, 300}, QSizeF(700, 900)).width(), 644, 1e-9);
    EXPECT_EQ(EditorRules::contentSize({900, 300}, std::nullopt), QSizeF(940, 480)) << "no screen: 1100 x 826";
    EXPECT_NEAR(EditorRules::contentSize({5000, 10}, std::nullopt).width(), 1100, 1e-9);
}

// Shift is accepted just where it is needed to type the plus sign, which arrives as Key_Plus. With
// the underscore or a letter it makes the press something other than a command, as do Alt, Super,
// the keypad flag and Caps Lock.
TEST(EditorRules, CommandKeysNeedExactlyCtrl) {
    constexpr quint32 lock = 1u << 1;  // X11's Caps Lock state bit
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        // Qt's modifier flags have no Caps Lock, so its state can be seen only in the native bits
        // that the event carries.
        quint32 native;
        // Empty when the press is not a command.
        std::optional<QString> command;
    };
    const Case cases[] = {
        {"Ctrl+C", Qt::Key_C, ctrl, 0, "c"},
        {"Ctrl+S", Qt::Key_S, ctrl, 0, "s"},
        {"Ctrl+=", Qt::Key_Equal, ctrl, 0, "="},
        {"Ctrl+-", Qt::Key_Minus, ctrl, 0, "-"},
        {"Ctrl+0", Qt::Key_0, ctrl, 0, "0"},
        {"Ctrl+Shift+= gives +", Qt::Key_Plus, ctrl | shift, 0, "+"},
        {"Ctrl+Shift+- is not a command", Qt::Key_Underscore, ctrl | shift, 0, std::nullopt},
        {"Ctrl+Shift+C", Qt::Key_C, ctrl | shift, 0, std::nullopt},
        {"Alt+Ctrl+C", Qt::Key_C, ctrl | Qt::AltModifier, 0, std::nullopt},
        {"Super+Ctrl+C", Qt::Key_C, ctrl | Qt::MetaModifier, 0, std::nullopt},
        {"Ctrl+C with Caps Lock", Qt::Key_C, ctrl, lock | 0x4, std::nullopt},
        {"Ctrl and keypad +", Qt::Key_Plus, ctrl | Qt::KeypadModifier, 0, std::nullopt},
        {"C alone", Qt::Key_C, Qt::NoModifier, 0, std::nullopt},
        {"Ctrl+Z is the Undo button's", Qt::Key_Z, ctrl, 0, std::nullopt},
        {"Ctrl+W", Qt::Key_W, ctrl, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.mods, 0, 0, c.native);
        EXPECT_EQ(EditorRules::commandKey(event), c.command) << c.name;
    }
}

}  // namespace
