/*
 * Checks the arithmetic that turns an edited recording into output pixels, mostly against numbers
 * worked out by hand. Most cases build a recipe over a stage with empty images and ask where
 * points, click rings, the cursor or the camera bubble land; the stage cases render a real mask
 * and base and probe single pixels. Positions in the recording are fractions of the picture with y
 * down, while placed points and rectangles are output pixels with y up, so many expected values
 * contain one vertical flip. Time enters only as an argument to cursorLayers, which picks the live
 * clicks and the pointer sample for that moment.
 */
#include "annotate/core/MarkRenderer.h"
#include "render/core/FrameRecipe.h"
#include "render/core/OutputSize.h"
#include "render/core/OutputSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pelmar {
namespace {

// The zoom rectangle that shows the full picture, in fractions with y down. With it a relative
// position equals the recorded one, so expected pixels are simply fraction times frame side.
const QRectF kWhole(0, 0, 1, 1);

// A recipe over a stage laid out by hand: the geometry needs no bitmaps.
FrameRecipe recipe(EditorProject project, QList<CursorSample> cursor, QRectF frame = QRectF(0, 0, 1920, 1080),
                   QSize output = QSize(1920, 1080)) {
    // The session lives only until this function returns, so the recipe must take what it needs
    // from the cursor list while it is being constructed.
    RecordingSession session;
    session.cursor = std::move(cursor);
    // The two empty braces stand where makeStage would deliver its images. Only code that leaves
    // those pixels alone can be tested through this helper; the default frame fills the output, so
    // no margin enters the sums.
    return FrameRecipe(std::move(project), session, FrameRecipe::Stage{output, frame, {}, {}});
}

TEST(OutputSize, ScalesTheCanvasToEvenSides) {
    EditorProject p;  // "Sage gradient", padding 0.08, "Auto": 2880 x 1800 has a 3340 x 2260 canvas
    // The sides follow the canvas ratio: 3340 * 1080 / 2260 is 1596.1, giving 1596, and for 720 it
    // is 1064.1, giving 1064. The cap limits the height that the quality asks for, so k4 under a
    // cap of 1080 gives the same size as p1080.
    const struct {
        ExportSettings::Quality quality;
        int cap;
        QSize size;
    } cases[] = {
        {ExportSettings::Quality::p1080, INT_MAX, {1596, 1080}},
        {ExportSettings::Quality::p720, INT_MAX, {1064, 720}},
        {ExportSettings::Quality::k4, INT_MAX, {3192, 2160}},
        {ExportSettings::Quality::k4, 1080, {1596, 1080}},  // the preview's cap
    };
    for (const auto& c : cases) {
        p.exportSettings.quality = c.quality;
        EXPECT_EQ(OutputSize::of(p, {2880, 1800}, c.cap), c.size) << c.cap;
    }
    // Rounding happens on half the side, which is then doubled, so the result is even. 1281 * 1080
    // / 721 is 1918.8; rounding that directly would give the odd 1919.
    EXPECT_EQ(OutputSize::scaled({1281, 721}, 1080), QSize(1918, 1080));  // 959.42 rounds to 959
    EXPECT_EQ(OutputSize::scaled({1280, 720}, 2160), QSize(3840, 2160));  // scaled up, not kept at the source
    EXPECT_EQ(OutputSize::scaled({1280, 720}, 1080), QSize(1920, 1080));
    EXPECT_EQ(OutputSize::scaled({1000, 1}, 1), QSize(1000, 2));  // never below 2
    // An empty source has no ratio to divide by and still has to yield a usable size.
    EXPECT_EQ(OutputSize::scaled({0, 0}, 1080), QSize(2, 2));
    // The width would be about 2160 times INT_MAX. It has to be limited before it becomes an int,
    // and INT_MAX - 1 is the largest even int.
    EXPECT_EQ(OutputSize::scaled({INT_MAX, 1}, 2160), QSize(INT_MAX - 1, 2160));
}

TEST(OutputSpace, FlipsRectanglesOnce) {
    // The flip takes the far edge into account: 700 - 50 - 500 is 150. Flipping only y would give
    // 650 and put the rectangle above its place. A second flip with the same height restores the
    // input.
    EXPECT_EQ(OutputSpace::flipped(QRectF(100, 50, 1000, 500), 700), QRectF(100, 150, 1000, 500));
    EXPECT_EQ(OutputSpace::flipped(OutputSpace::flipped(QRectF(1, 2, 3, 4), 10), 10), QRectF(1, 2, 3, 4));
    EXPECT_EQ(OutputSpace::flipped(QPointF(5, 0), 720), QPointF(5, 720));
}

TEST(FrameRecipe, StageExample) {
    EditorProject p;
    p.background.padding = 0.1;  // a 1000 x 500 source gets a 1200 x 700 canvas
    p.background.cornerRadius = 0.018;
    // The padding is 0.1 of the longer side, 100 source pixels on each edge. The output is half
    // the 1200 x 700 canvas, so the margin becomes 50 and the picture 500 x 250.
    const auto stage = FrameRecipe::makeStage(p, {1000, 500}, {600, 350});
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->outputSize, QSize(600, 350));
    EXPECT_EQ(stage->frame, QRectF(50, 50, 500, 250));
    // Radius 9: the corner pixel lies outside the rounding, one 4 pixels in lies inside.
    EXPECT_EQ(qAlpha(stage->mask.pixel(50, 50)), 0);
    // Measured at pixel centres, (51.5, 51.5) is 7.5 * 1.414 = 10.6 from the arc's centre at (59,
    // 59), beyond the radius of 9. For (54.5, 54.5) the distance is 6.4, so that pixel is fully
    // covered.
    EXPECT_EQ(qAlpha(stage->mask.pixel(51, 51)), 0);
    EXPECT_EQ(qAlpha(stage->mask.pixel(54, 54)), 255);
    // Halfway along the top edge the rounding has no effect, so row 50 is covered and row 49, just
    // outside the frame, is clear. Together they pin the edge to the exact row.
    EXPECT_EQ(qAlpha(stage->mask.pixel(300, 50)), 255);
    EXPECT_EQ(qAlpha(stage->mask.pixel(300, 49)), 0);
    // The base: black under the video, the backdrop around it.
    EXPECT_EQ(stage->base.pixel(300, 175), qRgb(0, 0, 0));
    EXPECT_EQ(qAlpha(stage->base.pixel(10, 10)), 255);
    EXPECT_GT(qGreen(stage->base.pixel(10, 10)), 60);

    // An unknown preset name must behave like "None". Without a backdrop the padding and corner
    // radius still set on p are ignored, and the picture fills the output.
    for (const QString& name : {QStringLiteral("None"), QStringLiteral("No such preset")}) {
        p.background.presetName = name;
        const auto plain = FrameRecipe::makeStage(p, {1000, 500}, {600, 300});
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->frame, QRectF(0, 0, 600, 300));
        EXPECT_EQ(qAlpha(plain->mask.pixel(0, 0)), 255);  // square corners
        EXPECT_EQ(plain->base.pixel(0, 0), qRgb(0, 0, 0));
    }
}

TEST(FrameRecipe, StageRefusesASourceWithoutPicture) {
    const EditorProject p;
    // Zero, negative, NaN and infinite sides are covered separately because a plain test for "less
    // than or equal to zero" lets NaN and infinity through.
    for (QSizeF source : {QSizeF(0, 500), QSizeF(1000, -1), QSizeF(NAN, 500), QSizeF(1000, INFINITY)}) {
        const auto stage = FrameRecipe::makeStage(p, source, {600, 350});
        ASSERT_FALSE(stage) << source.width() << " x " << source.height();
        EXPECT_EQ(stage.error(), RenderError::noVideoTrack());
    }
    // Only the source size can make the stage fail. An empty output size is raised to 2 x 2
    // instead.
    const auto tiny = FrameRecipe::makeStage(p, {1000, 500}, {0, 0});
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->outputSize, QSize(2, 2));
}

TEST(FrameRecipe, CropFollowsTheZoom) {
    // The result is a rectangle in source pixels with its origin at the bottom left. For the zoom
    // below, y is (1 - 0 - 0.5) * 1080 = 540, so the upper half has the larger y.
    EXPECT_EQ(FrameRecipe::crop(kWhole, {1920, 1080}), QRectF(0, 0, 1920, 1080));
    // A level-2 zoom pushed into the top right: the top-right quarter, origin bottom left.
    EXPECT_EQ(FrameRecipe::crop(QRectF(0.5, 0, 0.5, 0.5), {1920, 1080}), QRectF(960, 540, 960, 540));
}

TEST(FrameRecipe, BlurBlocks) {
    EXPECT_EQ(MarkRenderer::pixelBlock({400, 200}), 25);
    EXPECT_EQ(MarkRenderer::pixelBlock({100, 40}), 6);
}

TEST(FrameRecipe, MarkMetrics) {
    const struct {
        double width, head, text, radius, label;
    } cases[] = {{2, 11, 16, 13, 15.6}, {12, 38.4, 48, 31.2, 37.44}};
    // At width 12 the head, text and radius are 3.2, 4 and 2.6 times the width. At width 2 those
    // factors would give 6.4, 8 and 5.2, but the expected values are larger, so thin marks stay
    // legible. The label is 1.2 times the radius in both rows.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(MarkRenderer::arrowHeadLength(c.width), c.head);
        EXPECT_DOUBLE_EQ(MarkRenderer::textSize(c.width), c.text);
        EXPECT_DOUBLE_EQ(MarkRenderer::counterRadius(c.width), c.radius);
        EXPECT_DOUBLE_EQ(MarkRenderer::counterLabelSize(c.width), c.label);
    }
    Mark arrow{.kind = Mark::Kind::arrow, .from = {100, 100}, .to = {200, 100}, .width = 12};
    const MarkRenderer::ArrowGeometry g = MarkRenderer::arrowGeometry(arrow);
    // The shaft stops 0.85 of the head length before the tip: 200 - 0.85 * 38.4 is 167.36. A shaft
    // drawn up to the tip would show its blunt end beside the point.
    EXPECT_DOUBLE_EQ(g.shaftEnd.x(), 167.36);
    EXPECT_DOUBLE_EQ(g.shaftEnd.y(), 100);
    EXPECT_EQ(g.head[0], QPointF(200, 100));
    for (int i : {1, 2}) {
        // The arrow runs along +x, so the angle of a wing seen from the tip is also its angle to
        // the arrow's direction. The wings point backwards at 0.82 of a half turn.
        const QPointF wing = g.head[i] - arrow.to;
        EXPECT_NEAR(std::hypot(wing.x(), wing.y()), 38.4, 1e-9);
        EXPECT_NEAR(std::abs(std::atan2(wing.y(), wing.x())), 0.82 * std::numbers::pi, 1e-9);
    }
    EXPECT_GT(g.head[1].y(), 100);  // one wing each side
    EXPECT_LT(g.head[2].y(), 100);
}

TEST(FrameRecipe, PlacesPointsInOutputPixels) {
    // The frame is off centre in the output, so forgetting its offset or flipping against the
    // wrong height shows up in the results.
    const FrameRecipe r = recipe({}, {}, QRectF(100, 50, 1000, 500), QSize(1200, 600));
    EXPECT_EQ(r.place({0, 0}, kWhole), QPointF(100, 550));  // top left of the picture: y up
    // The position is clamped to the picture before the zoom is applied. Without that, 1.01 would
    // land at x 1110, since a relative overshoot this small is otherwise kept.
    EXPECT_EQ(r.place({1.01, 0.5}, kWhole), QPointF(1100, 300));  // clamped onto the right edge
    const QRectF zoom(0.2, 0.2, 0.4, 0.4);
    EXPECT_EQ(r.place({0.7, 0.3}, zoom), std::nullopt);  // relative 1.25
    // (0.6079 - 0.2) / 0.4 is 1.01975. This small overshoot is kept and not pulled back to the
    // edge, so a pointer may sit slightly outside the zoomed frame; the limit lies between this
    // value and the 1.0225 below.
    EXPECT_NEAR(r.place({0.6079, 0.3}, zoom)->x(), 100 + 1000 * 1.01975, 1e-9);  // kept
    EXPECT_EQ(r.place({0.609, 0.3}, zoom), std::nullopt);  // 1.0225
    // NaN fails any comparison with a limit, so it needs to be refused explicitly or by a test
    // that NaN cannot pass.
    EXPECT_EQ(r.place({NAN, 0.3}, kWhole), std::nullopt);
}

TEST(FrameRecipe, ClickRingsGrowAndFade) {
    EditorProject p;
    // With the cursor hidden, the layers returned are the rings alone, so the list size counts
    // rings.
    p.cursor.look = CursorStyle::Look::hidden;
    const FrameRecipe r = recipe(p, {{10.0, {0.5, 0.5}, true, false}});
    // With p = age / 0.5, the side is 40 + 120 * (1 - (1 - p)^3) times the scale and the opacity
    // is (1 - p)^1.5. A quarter second after the click p is 0.5, which gives 40 + 105 = 145 and
    // 0.353553.
    const struct {
        double t, scale, side, opacity;
    } cases[] = {
        {10.0, 1, 40, 1}, {10.25, 1, 145, 0.353553}, {10.25, 2, 290, 0.353553}, {10.4999, 1, 160, 0},
    };
    for (const auto& c : cases) {
        const QList<FrameRecipe::Layer> layers = r.cursorLayers(c.t, kWhole, c.scale);
        ASSERT_EQ(layers.size(), 1) << c.t;
        // Compared by address: a layer points at the recipe's own sprite and does not carry a copy
        // of it.
        EXPECT_EQ(layers[0].sprite, &r.ring());
        EXPECT_NEAR(layers[0].rect.height(), c.side, 0.01) << c.t;
        EXPECT_NEAR(layers[0].opacity, c.opacity, 1e-5) << c.t;
        EXPECT_EQ(layers[0].rect.center(), QPointF(960, 540));
    }
    // The ring's life is half open: at 10.4999 it is still listed though almost invisible, and at
    // exactly half a second it is gone. A click still in the future gives no ring either.
    EXPECT_TRUE(r.cursorLayers(10.5, kWhole, 1).isEmpty());  // alpha 0
    EXPECT_TRUE(r.cursorLayers(10.6, kWhole, 1).isEmpty());
    EXPECT_TRUE(r.cursorLayers(9.99, kWhole, 1).isEmpty());

    p.cursor.highlightsClicks = false;
    EXPECT_TRUE(recipe(p, {{10.0, {0.5, 0.5}, true, false}}).cursorLayers(10.1, kWhole, 1).isEmpty());
}

TEST(FrameRecipe, OlderRingsGoUnderneathThenTheCursor) {
    EditorProject p;
    p.cursor.smoothsMovement = false;
    // The later click is listed first on purpose, so the drawing order has to come from the times
    // and not from the order of the samples. At 1.3 both are less than half a second old.
    const FrameRecipe r = recipe(p, {{1.2, {0.3, 0.5}, true, false}, {1.0, {0.1, 0.5}, true, false}});
    const QList<FrameRecipe::Layer> layers = r.cursorLayers(1.3, kWhole, 1);
    ASSERT_EQ(layers.size(), 3);
    // 0.1 * 1920 is 192, the click at 1.0; the one at 1.2 lies at 576 and is drawn over it. The
    // cursor comes last and so on top.
    EXPECT_NEAR(layers[0].rect.center().x(), 192, 1e-9);
    EXPECT_NEAR(layers[1].rect.center().x(), 576, 1e-9);
    EXPECT_EQ(layers[2].sprite, &r.arrow());
}

TEST(FrameRecipe, ABurstOfClicksDrawsItsNewest32Rings) {
    // 200,000 samples in 2 s, one in seven a click: about 7,000 clicks are
    // less than half a second old at any time.
    EditorProject p;
    p.cursor.look = CursorStyle::Look::hidden;
    QList<CursorSample> cursor;
    constexpr int kSamples = 200000;
    // Samples are 10 microseconds apart and clicks 70, so no two clicks share a time and the
    // strict ordering checked below is possible.
    for (int i = 0; i < kSamples; ++i) cursor.append({2.0 * i / kSamples, {0.5, 0.5}, i % 7 == 0, false});
    const FrameRecipe r = recipe(p, cursor);
    const double t = 1.0;
    const QList<FrameRecipe::Layer> layers = r.cursorLayers(t, kWhole, 1);
    ASSERT_EQ(layers.size(), 32);
    // Oldest first, the last one the newest click at or before t.
    double newest = 0;
    // A plain scan gives the reference the recipe's own lookup is held against. The newest click
    // is sample 99995, at 0.99995 s.
    for (const CursorSample& sample : cursor)
        if (sample.isClick && sample.time <= t) newest = sample.time;
    EXPECT_NEAR(layers.back().opacity, std::pow(1 - (t - newest) * 2, 1.5), 1e-9);
    // Opacity falls with age, so strictly rising values prove the order from oldest to newest and
    // that no click is drawn twice.
    for (qsizetype i = 1; i < layers.size(); ++i) EXPECT_LT(layers[i - 1].opacity, layers[i].opacity) << i;

    // Clicks out of order, or at times that are not numbers, still find theirs.
    const FrameRecipe mixed = recipe(p, {{3.0, {0.5, 0.5}, true, false},
                                         {NAN, {0.5, 0.5}, true, false},
                                         {1.0, {0.5, 0.5}, true, false},
                                         {1.2, {0.5, 0.5}, true, false}});
    // At 1.3 the clicks at 1.0 and 1.2 are live. At 2.0 the latest past click is 0.8 s old and the
    // next is still to come, so nothing is drawn. The click at NaN must not upset the lookup of
    // its neighbours.
    EXPECT_EQ(mixed.cursorLayers(1.3, kWhole, 1).size(), 2);
    EXPECT_EQ(mixed.cursorLayers(3.1, kWhole, 1).size(), 1);
    EXPECT_TRUE(mixed.cursorLayers(2.0, kWhole, 1).isEmpty());
    EXPECT_TRUE(mixed.cursorLayers(NAN, kWhole, 1).isEmpty());
}

TEST(FrameRecipe, CursorSizeAndPosition) {
    EditorProject p;  // size 1.6
    p.cursor.smoothsMovement = false;
    const FrameRecipe r = recipe(p, {{1, {0.25, 0.25}, false, false}, {2, {0.75, 0.75}, false, false}});
    // Takes the last layer, where the cursor goes, or an empty layer whose sprite is null when
    // nothing is drawn.
    const auto cursor = [&](double t, const QRectF& zoom, double scale) {
        const QList<FrameRecipe::Layer> layers = r.cursorLayers(t, zoom, scale);
        return layers.isEmpty() ? FrameRecipe::Layer{} : layers.back();
    };
    // 26 pixels times the size 1.6 is 41.6, and the scale multiplies that. The zoom rectangle
    // alone does not enlarge the cursor; the caller passes the matching scale.
    EXPECT_NEAR(cursor(1.5, kWhole, 1).rect.height(), 41.6, 1e-9);
    EXPECT_NEAR(cursor(1.5, QRectF(0, 0, 0.5, 0.5), 2).rect.height(), 83.2, 1e-9);
    // The tip, 118 sprite pixels up from the bottom, sits on the pointer.
    const FrameRecipe::Layer at = cursor(1.5, kWhole, 1);
    // Output pixels per sprite pixel, for a sprite 128 pixels high: 0.325. The tip is 10 sprite
    // pixels from the left, so the rectangle starts 3.25 pixels left of the pointer.
    const double k = 41.6 / 128;
    EXPECT_NEAR(at.rect.left() + 10 * k, 0.25 * 1920, 1e-9);
    EXPECT_NEAR(at.rect.top() + 118 * k, 0.75 * 1080, 1e-9);
    // Unsmoothed it jumps; before the first sample it waits there.
    EXPECT_NEAR(cursor(2, kWhole, 1).rect.left() + 10 * k, 0.75 * 1920, 1e-9);
    EXPECT_NEAR(cursor(0, kWhole, 1).rect.left() + 10 * k, 0.25 * 1920, 1e-9);
    EXPECT_EQ(cursor(1.5, QRectF(0.5, 0.5, 0.5, 0.5), 2).sprite, nullptr);  // outside the zoom

    p.cursor.look = CursorStyle::Look::dot;
    const FrameRecipe d = recipe(p, {{1, {0.5, 0.5}, false, false}});
    const FrameRecipe::Layer dot = d.cursorLayers(1, kWhole, 1).back();
    EXPECT_EQ(dot.sprite, &d.dot());
    EXPECT_EQ(dot.rect.center(), QPointF(960, 540));
    // Without samples there is no position to draw at, so there is no layer even though the look
    // is visible.
    EXPECT_TRUE(recipe(p, {}).cursorLayers(1, kWhole, 1).isEmpty());
}

TEST(FrameRecipe, BubbleCornersAndShapes) {
    EditorProject p;
    // Sizes are meant for an output 720 high: 273.6 * 600 / 720 is 228.
    p.camera.size = 273.6;  // 228 pixels at an output 600 high
    // The bubble keeps 20 pixels from the frame's edges, not the output's. With y up, the top row
    // starts at 550 - 20 - 228 = 302 and the right column at 1100 - 20 - 228 = 852.
    const struct {
        CameraBubble::Corner corner;
        QPointF origin;
    } cases[] = {
        {CameraBubble::Corner::topLeft, {120, 302}},
        {CameraBubble::Corner::topRight, {852, 302}},
        {CameraBubble::Corner::bottomLeft, {120, 70}},
        {CameraBubble::Corner::bottomRight, {852, 70}},
    };
    for (const auto& c : cases) {
        p.camera.corner = c.corner;
        const FrameRecipe r = recipe(p, {}, QRectF(100, 50, 1000, 500), QSize(1200, 600));
        EXPECT_EQ(r.cameraDiameter(), 228);
        EXPECT_EQ(r.bubbleRect(), QRectF(c.origin, QSizeF(228, 228)));
    }
    // The radius is a share of the diameter: 0.04 for the square, 0.22 for the rounded shape and a
    // half for the circle.
    EXPECT_DOUBLE_EQ(FrameRecipe::cornerRadius(CameraBubble::Shape::square, 228), 9.12);
    EXPECT_DOUBLE_EQ(FrameRecipe::cornerRadius(CameraBubble::Shape::rounded, 228), 50.16);
    EXPECT_DOUBLE_EQ(FrameRecipe::cornerRadius(CameraBubble::Shape::circle, 228), 114);
    EXPECT_EQ(FrameRecipe::shapeMask(CameraBubble::Shape::circle, 228).size(), QSize(228, 228));
    EXPECT_EQ(FrameRecipe::shapeMask(CameraBubble::Shape::circle, 1.5).size(), QSize(2, 2));
    const QImage circle = FrameRecipe::shapeMask(CameraBubble::Shape::circle, 228);
    EXPECT_EQ(qAlpha(circle.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(circle.pixel(114, 114)), 255);
    // A pixel close to the left edge at mid height: the square's small rounding must not reach it.
    EXPECT_EQ(qAlpha(FrameRecipe::shapeMask(CameraBubble::Shape::square, 228).pixel(1, 114)), 255);
}

// The result is size * height / 720, so 228 becomes 342 at 1080. NaN and infinity count as 228,
// huge sizes stop at 1080 for this output, and negative or tiny ones end at 2, so a mask can
// always be made.
TEST(FrameRecipe, BubbleDiameter) {
    const struct {
        double size;
        QSize output;
        double d;
    } cases[] = {
        {228, {1280, 720}, 228}, {228, {1920, 1080}, 342}, {228, {3840, 2160}, 684},
        {NAN, {1920, 1080}, 342}, {INFINITY, {1920, 1080}, 342},
        {1e12, {1920, 1080}, 1080}, {-5, {1920, 1080}, 2}, {0.9, {1280, 720}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameRecipe::diameter(c.size, c.output), c.d) << c.size;
}

}  // namespace
}  // namespace pelmar
