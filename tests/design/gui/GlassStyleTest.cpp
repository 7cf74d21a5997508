/*
 * Paints glass styles, drop cards and glass widgets into off-screen images and judges them by
 * their pixels. The checks compare brightness, colour or alpha at chosen points, or two renderings
 * with each other, so no stored pictures are needed. The coordinates are tied to the rectangles
 * painted in the same test and must move with them. Two tests also save what they drew to the
 * output folder to look at. Layer values and the size of a surface are checked directly, without
 * painting.
 */
#include "design/GlassStyle.h"
#include "design/GlassView.h"
#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "support/TestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// The ground is opaque by default, because the translucent glass shows its look only when blended
// over something.
QImage canvas(QSize size, QColor ground = QColor(40, 44, 52)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    return image;
}

// The largest difference in any channel, alpha included, at any pixel. It walks over the size of
// `a`, so `b` must be at least as large.
int maxChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

}  // namespace

TEST(GlassStyle, ApplyGivesEachStateItsLayerLook) {
    GlassStyle::apply(nullptr, GlassState::hover);  // an absent layer is left alone

    // No state at all must look like rest: a clear background and border, yet still a border width
    // of 1. Accent gives the same layer as active.
    GlassLayer rest, none, hover, active, accent;
    rest.cornerRadius = 10;
    GlassStyle::apply(&rest, GlassState::rest);
    GlassStyle::apply(&none, std::nullopt);
    GlassStyle::apply(&hover, GlassState::hover);
    GlassStyle::apply(&active, GlassState::active);
    GlassStyle::apply(&accent, GlassState::accent);

    EXPECT_EQ(rest.cornerRadius, 10);  // the caller's
    EXPECT_EQ(rest.background.alpha(), 0);
    EXPECT_EQ(rest.border.alpha(), 0);
    EXPECT_EQ(rest.borderWidth, 1);
    EXPECT_EQ(none.background, rest.background);
    EXPECT_EQ(none.border, rest.border);
    EXPECT_EQ(none.borderWidth, 1);
    EXPECT_EQ(hover.background, Palette::hairline());
    EXPECT_EQ(hover.border.alpha(), 0);
    EXPECT_EQ(active.background, QColor(255, 255, 255, 20));
    EXPECT_EQ(active.border, Palette::hairlineStrong());
    EXPECT_EQ(accent, active);
}

TEST(GlassStyle, PaintLooksTheSameInFlippedAndUnflippedPainters) {
    for (GlassState state : {GlassState::rest, GlassState::hover, GlassState::active, GlassState::accent}) {
        const QRectF rect(20, 20, 120, 44);
        QImage down = canvas(QSize(160, 84));
        {
            // The inner block ends the painter before the image is read.
            QPainter p(&down);
            GlassStyle::paint(p, rect, 10, state, true);
        }
        QImage up = canvas(QSize(160, 84));
        {
            QPainter p(&up);
            p.translate(0, 84);
            // Translate and scale together map y to 84 - y. The rectangle's y of 84 - 20 - 44 = 20
            // to 64 lands on rows 64 to 20, the same place as in the first image.
            p.scale(1, -1);  // y up, like an unflipped view
            GlassStyle::paint(p, QRectF(20, 84 - 20 - 44, 120, 44), 10, state, false);
        }
        // Allows 3 levels per channel, as rounding may differ between the two directions.
        EXPECT_LE(maxChannelDifference(down, up), 3) << int(state);
        // The visual top is lighter than the bottom.
        EXPECT_GT(qGray(down.pixel(80, 26)), qGray(down.pixel(80, 58))) << int(state);
    }
}

TEST(GlassStyle, ActiveGlassGlowsFaintlyAroundItsShape) {
    auto glowAt = [](GlassState state, int above) {
        QImage image = canvas(QSize(160, 84), Qt::black);
        QPainter p(&image);
        GlassStyle::paint(p, QRectF(30, 20, 100, 44), 10, state, true);
        p.end();
        // Reads the middle column, `above` rows over the top edge at 20. On the black ground any
        // grey there comes from the glow.
        return qGray(image.pixel(80, 20 - above));
    };
    EXPECT_EQ(glowAt(GlassState::hover, 1), 0);
    // The shadow of a fill at alpha 0.14 in white at 0.22: at most
    // 0.22 x 0.14 x 255 = 7.9 grey levels, about half that at the edge.
    EXPECT_GT(glowAt(GlassState::active, 1), 0);
    EXPECT_LE(glowAt(GlassState::active, 1), 8);
    // The glow may not grow with distance: row 19 is at least as bright as row 14.
    EXPECT_GE(glowAt(GlassState::active, 1), glowAt(GlassState::active, 6));
}

TEST(DropCard, OutlineAndInkFollowTheActiveState) {
    auto render = [](bool active, bool withIcon) {
        QImage image = canvas(QSize(140, 120), QColor(18, 18, 18));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A null image stands for a card without an icon.
        const QImage icon = withIcon ? Theme::tileImage(26) : QImage();
        DropCard::draw(p, QRectF(0, 0, 140, 120), "Compress", icon, active);
        return image;
    };
    const QImage active = render(true, true);
    const QImage idle = render(false, true);
    const QImage bare = render(false, false);
    // Three cards of 140 with gaps of 10 between them: 440 wide.
    QImage sheet = canvas(QSize(440, 120), QColor(18, 18, 18));
    {
        QPainter p(&sheet);
        p.drawImage(0, 0, active);
        p.drawImage(150, 0, idle);
        p.drawImage(300, 0, bare);
    }
    sheet.save(QString::fromStdString((test::outputDir() / "drop-cards.png").string()));

    // An accent outline on the active card; the idle one has only a thin line.
    const QRgb activeEdge = active.pixel(70, 1);
    // Green must exceed red by more than 20 levels, which the neutral ground of 18, 18, 18 can't
    // do by itself.
    EXPECT_GT(qGreen(activeEdge), qRed(activeEdge) + 20);
    // Equal colour in rows 3 and 8 means the idle outline has ended before row 3.
    EXPECT_EQ(idle.pixel(70, 3), idle.pixel(70, 8));
    // Without an icon the title stays low, where the icon slot puts it.
    auto firstInkRow = [](const QImage& image) {
        for (int y = 60; y < image.height(); ++y)
            for (int x = 20; x < 120; ++x)
                if (qGray(image.pixel(x, y)) > 120)
                    return y;
        return -1;
    };
    EXPECT_EQ(firstInkRow(bare), firstInkRow(idle));
    // The equality above would also hold for two cards without a title, at -1 each. This rules
    // that out.
    EXPECT_GT(firstInkRow(bare), 60);
}

TEST(GlassView, RoundedGlassIsBrightestAlongTheTopRim) {
    GlassView rounded(14, GlassMaterial::underWindowBackground);
    rounded.resize(220, 90);
    GlassView square(0, GlassMaterial::underWindowBackground);
    square.resize(220, 90);
    QImage a = canvas(QSize(220, 90), Qt::transparent);
    // DrawChildren alone leaves out the window background, so the pixel outside the rounded corner
    // keeps the canvas's transparency.
    rounded.render(&a, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage b = canvas(QSize(220, 90), Qt::transparent);
    square.render(&b, QPoint(), QRegion(), QWidget::DrawChildren);
    a.save(QString::fromStdString((test::outputDir() / "glass-view.png").string()));

    EXPECT_EQ(qAlpha(a.pixel(0, 0)), 0);    // rounded corner
    EXPECT_GT(qAlpha(b.pixel(0, 0)), 200);  // square corner
    EXPECT_GT(qGray(a.pixel(110, 0)), qGray(a.pixel(110, 89)));  // rim fades downwards
    EXPECT_GT(qAlpha(a.pixel(110, 45)), 200);
    EXPECT_LT(qGray(a.pixel(110, 45)), 60);  // dark glass
}

// Minimum and maximum are the same, so the content has one possible size and the surface must ask
// for exactly that. The surface becomes the content's parent and deletes it, which is why the
// content is made with new and never deleted here.
TEST(GlassSurface, SizesItselfToItsContent) {
    auto* content = new QWidget();
    content->setMinimumSize(140, 60);
    content->setMaximumSize(140, 60);
    GlassSurface surface(12, GlassMaterial::hudWindow, content);
    EXPECT_EQ(surface.content(), content);
    EXPECT_EQ(content->parentWidget(), &surface);
    EXPECT_EQ(surface.sizeHint(), QSize(140, 60));
    EXPECT_EQ(surface.material(), GlassMaterial::hudWindow);
    EXPECT_EQ(surface.radius(), 12);
}
