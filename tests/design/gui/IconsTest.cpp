/*
 * Draws icons through Icons::image(), Icons::pixmap() and Icons::render() and judges the results
 * by their pixels. The coverage() helper turns an image into a Coverage tally, and the tests
 * compare its pixel count, strongest alpha and colour with limits instead of with stored pictures.
 * The usedSymbols table is checked against the icon set in both directions: each entry must exist
 * and draw, and the set may hold no further names. The last test draws contact sheets into
 * test::outputDir() for a person to look at.
 */
#include "design/Icons.h"
#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"

#include "support/TestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// What coverage() found. An image without painted pixels leaves onlyColour true, so that flag
// means something only beside a check on painted.
struct Coverage {
    int painted = 0;     // pixels with any alpha
    int maxAlpha = 0;
    bool onlyColour = true;  // every painted pixel carries the asked colour
};

// Only the red, green and blue of `colour` are compared; its alpha is ignored. A null image has no
// rows, so it gives the default tally with painted at 0.
Coverage coverage(const QImage& image, QRgb colour) {
    Coverage c;
    // The comparison needs straight alpha. Premultiplied white at alpha 128 holds 128 in each
    // channel, which would miss 255 by far more than the 3 steps allowed below.
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            ++c.painted;
            c.maxAlpha = std::max(c.maxAlpha, qAlpha(p));
            // Faint edge pixels lose precision when un-premultiplied.
            if (qAlpha(p) > 128 && (std::abs(qRed(p) - qRed(colour)) > 3 ||
                                    std::abs(qGreen(p) - qGreen(colour)) > 3 ||
                                    std::abs(qBlue(p) - qBlue(colour)) > 3))
                c.onlyColour = false;
        }
    return c;
}

// The symbols the interface asks for by name.
const char* const usedSymbols[] = {
    "doc.on.doc", "pencil.tip", "pencil.line", "folder", "trash", "checkmark", "xmark",
    "arrow.down.to.line", "square.and.arrow.down", "text.viewfinder", "tray.and.arrow.down",
    "exclamationmark.circle", "arrow.down.right.and.arrow.up.left", "chevron.down",
    "rectangle.dashed", "display", "arrow.up.and.down.text.horizontal", "record.circle",
    "pencil.tip.crop.circle", "square.stack", "gearshape", "arrow.triangle.2.circlepath",
    "checkmark.circle.fill", "keyboard", "doc.on.clipboard",
    // The screenshot editor's toolbar.
    "arrow.uturn.backward", "cursorarrow", "arrow.up.right", "square", "circle", "scribble.variable",
    "textformat", "drop.fill", "1.circle", "crop",
    // The live-annotation toolbar and download chooser.
    "highlighter", "lineweight", "timer", "cursorarrow.click", "arrow.down.circle", "arrow.down.circle.fill",
    // The video editor's top bar, transport and empty state.
    "arrow.uturn.forward", "backward.frame.fill", "forward.frame.fill", "play.fill", "pause.fill", "video.slash",
    // The video timeline's toolbar and track labels.
    "scissors", "backward.end", "forward.end", "arrow.left.and.right", "plus.magnifyingglass",
    // The video inspector's tabs and the zoom pane.
    "rectangle.inset.filled", "video", "waveform", "arrow.clockwise",
    // The shelf's header and music controls.
    "gearshape.fill", "backward.fill", "forward.fill", "shuffle", "music.note.list",
    // The recording set-up pill and bar.
    "mic", "mic.slash", "video.fill", "exclamationmark.triangle", "circle.grid.2x3.fill",
};

TEST(Icons, EverySymbolRendersInItsColour) {
    for (const char* symbol : usedSymbols) {
        // A missing name ends the test here, since the checks below need a drawn image.
        ASSERT_TRUE(Icons::has(symbol)) << symbol;
        const QImage image = Icons::image(symbol, 16, Palette::green(), 2);
        // 16 points at scale 2 make 32 pixels a side.
        ASSERT_EQ(image.size(), QSize(32, 32)) << symbol;
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        const Coverage c = coverage(image, Palette::green().rgb());
        EXPECT_GT(c.painted, 40) << symbol;
        // Of the 1024 pixels, 41 to 767 may be painted: fewer is close to blank, more is nearly a
        // filled square.
        EXPECT_LT(c.painted, 32 * 32 * 3 / 4) << symbol << " is a line icon, not a block";
        // At least one pixel must be fully opaque, so strokes made only of faint edges fail.
        EXPECT_EQ(c.maxAlpha, 255) << symbol;
        EXPECT_TRUE(c.onlyColour) << symbol;
    }
    // Every listed name exists by now, so equal counts mean the set has no others. A new icon has
    // to be listed in usedSymbols too, and listed once, or the counts differ.
    EXPECT_EQ(Icons::names().size(), int(std::size(usedSymbols)));
}

TEST(Icons, UnknownNamesGiveAnEmptyIcon) {
    // "doc.on" is the start of "doc.on.doc", so this also shows that a name has to match as a
    // whole.
    for (const char* symbol : {"", "no.such.symbol", "doc.on"}) {
        EXPECT_FALSE(Icons::has(symbol));
        EXPECT_TRUE(Icons::image(symbol, 16, Qt::white).isNull());
        EXPECT_TRUE(Icons::pixmap(symbol, 16, Qt::white).isNull());
        QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        // The call hands back nothing to test, so an unknown name is checked by drawing on a clear
        // canvas and finding it still clear.
        Icons::render(painter, QRectF(0, 0, 16, 16), symbol, Qt::white);
        painter.end();
        EXPECT_EQ(coverage(canvas, 0).painted, 0);
    }
    // A known name with size 0 gives a null image as well.
    EXPECT_TRUE(Icons::image("xmark", 0, Qt::white).isNull());
}

TEST(Icons, WeightAndAlphaShowInTheStrokes) {
    // Only painted is read from these two tallies, so the colour 0 has no say in the result.
    const int light = coverage(Icons::image("xmark", 22, Qt::black, 1, Icons::Weight::light), 0).painted;
    const int bold = coverage(Icons::image("xmark", 22, Qt::black, 1, Icons::Weight::bold), 0).painted;
    EXPECT_LT(light, bold);
    const Coverage half = coverage(Icons::image("xmark", 22, QColor(255, 255, 255, 128)), qRgb(255, 255, 255));
    // Without this an empty image would pass the next check, its strongest alpha being 0.
    EXPECT_GT(half.painted, 0);
    // The colour's alpha is 128; one step more is allowed for rounding.
    EXPECT_LE(half.maxAlpha, 129);
}

TEST(Icons, PixmapMatchesImage) {
    const QPixmap pixmap = Icons::pixmap("doc.on.doc", 15, Palette::ink(), 2);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(30, 30));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
}

// Pictures for a reviewer: every icon with its name, and the mark's renderings.
TEST(Icons, Sheets) {
    // The labels below are set in Typeface::sans(), so the fonts are registered first. The test
    // asserts nothing about the pictures it saves.
    Typeface::registerFonts();
    const QStringList names = Icons::names();
    const int columns = 4, cellW = 260, cellH = 44;
    // Rounds up so that a part-filled last row gets its space: 66 names in 4 columns give 69 / 4 =
    // 17 rows.
    const int rows = (int(names.size()) + columns - 1) / columns;
    QImage sheet(columns * cellW, rows * cellH, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(1);
    sheet.fill(Palette::surface100());
    {
        // The painter lives in its own block so that it has finished with the sheet before save().
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(Typeface::sans(11, QFont::Medium));
        for (int i = 0; i < names.size(); ++i) {
            // Fills row by row: i = 5 is column 1 of row 1, at x = 260, y = 44.
            const int x = (i % columns) * cellW, y = (i / columns) * cellH;
            // A 24 pixel icon with 10 above and below fills the 44 pixel cell height; the label
            // starts 10 to its right.
            Icons::render(painter, QRectF(x + 10, y + 10, 24, 24), names[i], Palette::ink());
            painter.setPen(Palette::muted());
            painter.drawText(QRectF(x + 44, y, cellW - 48, cellH), Qt::AlignVCenter, names[i]);
        }
    }
    sheet.save(QString::fromStdString((test::outputDir() / "design-icons.png").string()));

    // App icon, the small tile mark on light and dark, and the tray icons magnified.
    QImage marks(760, 200, QImage::Format_ARGB32_Premultiplied);
    marks.fill(QColor(200, 200, 200));
    {
        QPainter painter(&marks);
        // The right half gets the second background, so marks drawn from x = 380 on are seen
        // against it.
        painter.fillRect(QRectF(380, 0, 380, 200), Palette::ground());
        painter.drawImage(QRectF(10, 10, 180, 180), Theme::iconImage(360));
        painter.drawImage(QRectF(200, 20, 60, 60), Theme::tileImage(30, 2));
        painter.drawImage(QRectF(200, 100, 52, 52), Theme::tileImage(26, 2));
        // Smoothing goes off only now, after the marks above, so that the tray icons are enlarged
        // with hard pixel edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (int filled = 0; filled < 2; ++filled) {
            const QImage tray = Theme::statusImage(18, filled);
            // The plain icons stand one above the other at y = 10 and 110, while the white ones
            // stand side by side at x = 400 and 520.
            painter.drawImage(QRectF(280 + filled * 0, 10 + filled * 100, 72, 72), tray);
            painter.drawImage(QRectF(400 + filled * 120, 10, 108, 108),
                              Theme::tinted(tray, Qt::white));
        }
        painter.drawImage(QRectF(400, 130, 52, 52), Theme::tileImage(26, 2));
    }
    marks.save(QString::fromStdString((test::outputDir() / "design-marks.png").string()));
}

}  // namespace
