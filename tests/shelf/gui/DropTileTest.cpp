// The corner drop tile offscreen: its three looks, drags entering and
// leaving, drops on cards and what each destination does.
#include "compress/CompressionPanel.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/Screens.h"
#include "platform/core/Defaults.h"
#include "shell/EditorBridge.h"
#include "shell/NoTrayNotice.h"
#include "shell/core/FileWork.h"
#include "shelf/DropDestinations.h"
#include "shelf/DropReceiver.h"
#include "shelf/DropTile.h"
#include "shelf/core/DropGridGeometry.h"

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
namespace G = DropGridGeometry;
using Files = DropDestinations::Files;

// Drives the corner tile with hand-built Qt drag events sent to its grid, and calls the
// destination functions directly. Results are read from what they leave behind: the toast's text,
// the clipboard, the library folder in the temporary home, and the images handed to the recording
// editor. The fixture installs a made-up screen and that editor before a test and removes them
// after it. File work runs on background workers and comes back through the event loop, so a test
// must drain both before it trusts a result.
struct RecordingEditor final : EditorBridge {
    void open(const QImage& image, const fs::path& file) override { opened.push_back({file, image.size()}); }
    std::vector<std::pair<fs::path, QSize>> opened;
};

// Encodes in memory, so no file is needed until file() writes the bytes. The default size of 4 by
// 3 is what the Annotate step later expects from the decoded picture.
QByteArray pngOf(QColor color, QSize size = {4, 3}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The image has twice the widget's size in pixels and a device pixel ratio of 2, so a widget
// coordinate must be doubled before it is used with pixelColor(). Leaving out DrawWindowBackground
// keeps the fill visible wherever the widget itself paints nothing.
QImage render(QWidget* widget) {
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(40, 44, 52));  // a desktop behind the rounded corners
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class DropTileTest : public ::testing::Test {
protected:
    test::TempHome home;
    FakeScreens screens;
    RecordingEditor editor;
    // Built from home, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path files = home / "files";

    void SetUp() override {
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        // The available area is 40 shorter than the screen. The expected frames below count up
        // from 1040, so a tile placed by the full 1080 would fail them.
        main.availableGeometry = QRect(0, 0, 1920, 1040);
        screens.screens = {main};
        Screens::install(&screens);
        EditorBridge::install(&editor);
        fs::create_directories(files);
    }
    // The order matters: the workers are drained while the editor and the screens are still
    // installed, so a late result finds them in place. The tile and the toast outlive a single
    // test and are put away here, or the next test would start with them.
    void TearDown() override {
        finish();
        DropTile::hide();
        delete Toast::current();
        EditorBridge::install(nullptr);
        Screens::install(nullptr);
    }
    static void finish() {
        // ASSERT_TRUE returns only from this function, so a timeout is recorded as a failure while
        // the caller carries on with its own steps.
        ASSERT_TRUE(FileWork::waitForDone(60000));
        // Finished work is handed back through the event loop, and one delivery may queue another,
        // hence several rounds instead of one.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    fs::path file(const std::string& name, const QByteArray& bytes) {
        test::writeFile(files / name, bytes.toStdString());
        return files / name;
    }
    // Message and detail are joined with a bar so that one comparison covers both. "Kept 1 file|"
    // therefore also says that the detail is empty, and no toast at all gives a null string that
    // matches none of the expected texts.
    static QString toast() {
        Toast* t = Toast::current();
        return t ? t->message() + u'|' + t->detail() : QString();
    }
};

// The grids stand alone here, without a tile around them. They are not told which look to take:
// compact and expanded differ only in the size they are given, and the third adds a targeted card.
TEST_F(DropTileTest, ThreeLooks) {
    DropGrid compact;
    compact.resize(G::compact.toSize());
    DropGrid expanded;
    expanded.resize(G::expanded.toSize());
    DropGrid targeted;
    targeted.resize(G::expanded.toSize());
    targeted.setTargeted(2);  // Compress
    const QImage pictures[] = {render(&compact), render(&expanded), render(&targeted)};
    const char* names[] = {"drop-tile-compact", "drop-tile-expanded", "drop-tile-compress"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pictures[i].save(QString::fromStdString((test::outputDir() / (std::string(names[i]) + ".png")).string())));
        // Black inside, the desktop beyond the rounded corner.
        EXPECT_EQ(pictures[i].pixelColor(pictures[i].width() / 2, 8), QColor(Qt::black)) << names[i];
        // Pixel (1, 1) lies half a point in from the corner, where a rounded tile paints nothing,
        // so the colour filled in by render() must still be there.
        EXPECT_EQ(pictures[i].pixelColor(1, 1), QColor(40, 44, 52)) << names[i];
    }
    // The targeted card is drawn in the accent colour; the others are not.
    const QRectF card = G::flipped(G::card(2, G::expanded), G::expanded.height());
    // The card's frame is flipped against the tile's height to match the image's downward y, then
    // doubled because render() draws at twice the size. Eight pixels are four points in from the
    // card's left edge, at half its height.
    const QColor inside = pictures[2].pixelColor(int(card.left() * 2 + 8), int(card.center().y() * 2));
    const QColor plain = pictures[1].pixelColor(int(card.left() * 2 + 8), int(card.center().y() * 2));
    // Compared with the same pixel of the untargeted picture, so the test asks for a clear change
    // of more than 20 in green without fixing the exact accent colour.
    EXPECT_GT(inside.green(), plain.green() + 20) << "accent fill";
}

TEST_F(DropTileTest, ShowsCompactInTheCornerAndDropsGoToTheTargetedCard) {
    // Makes the shared tile ahead of its first use, so shared() returns one that exists but is not
    // on the screen.
    DropTile::prewarm();
    DropTile* tile = DropTile::shared();
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->isVisible()) << "made hidden";
    DropTile::show();
    EXPECT_TRUE(tile->isShowing());
    // The tile keeps 16 from the right and bottom of the available area: x is 1920 - 16 - 132 =
    // 1772 and y is 1040 - 16 - 112 = 912.
    EXPECT_EQ(tile->geometry(), QRect(1920 - 16 - 132, 1040 - 16 - 112, 132, 112));
    const QRect first = tile->geometry();
    DropTile::show();  // again: nothing moves
    EXPECT_EQ(tile->geometry(), first);

    // A drag of plain words is refused and changes nothing.
    DropGrid* grid = tile->grid();
    QMimeData words;
    words.setText(QStringLiteral("just some words"));
    // The point (60, 60) lies inside the compact tile of 132 by 112, so it is the content that
    // gets this drag refused, not its position.
    QDragEnterEvent refused(QPoint(60, 60), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(tile->isExpanded());

    // A file drag widens the tile leftwards and up; the last card takes the drop.
    const fs::path shot = file("shot.png", pngOf(Qt::red));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(shot.string()))});
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(tile->isExpanded());
    // isExpanded() turns at once but the width gets to 520 only later, so the frame can't be
    // compared before this wait.
    ASSERT_TRUE(test::waitUntil([&] { return tile->width() == 520; }));
    // This is x 1384 and y 884. The right edge 1384 + 520 = 1904 and the bottom edge 884 + 140 =
    // 1024 are those of the compact tile, so only the left and top edges have moved.
    EXPECT_EQ(tile->geometry(), QRect(1920 - 16 - 520, 1040 - 16 - 140, 520, 140));
    QDragMoveEvent move(QPoint(500, 70), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &move);
    // At x 500 of 520 the pointer is over the last of five cards. Its index, 4, is also the place
    // of Copy in the destinations table.
    EXPECT_EQ(grid->targeted(), 4);
    QDropEvent drop(QPointF(500, 70), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(tile->isShowing()) << "a drop hides the tile";
    EXPECT_FALSE(tile->isVisible()) << "unmapped, not left as a transparent window";
    ASSERT_TRUE(test::waitUntil([&] { return toast() == "Copied 1 file|shot.png"; })) << toast().toStdString();
    // The clipboard must carry the file itself as a URL, so that a paste elsewhere yields the file
    // and not just its name.
    const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.front().toLocalFile().toStdString(), shot.string());
}

// On a desktop without a tray the notice that says so stands where toasts
// do; the tile, compact or open, never covers its text.
TEST_F(DropTileTest, NeverCoversTheNoTrayNotice) {
    Defaults defaults(home / "defaults.json");
    FakeHotKeys keys;
    GlobalShortcuts shortcuts(defaults, keys);
    GlobalShortcuts::install(&shortcuts);
    NoTrayNotice::show();
    // A QPointer turns null if the notice is destroyed on its own, which keeps the delete at the
    // end of the test valid in either case.
    QPointer<NoTrayNotice> notice = NoTrayNotice::current();
    ASSERT_TRUE(notice);
    const QRect was = notice->restingFrame();
    // The frame the tile will take once open, worked out ahead. If the notice did not overlap it
    // to begin with, the later checks would pass without anything having moved.
    const QRect openTile(1920 - 16 - 520, 1040 - 16 - 140, 520, 140);
    ASSERT_TRUE(was.intersects(openTile)) << "both start in the corner";
    // The case depends on this state: the notice has to be moved out of the way while its own
    // entrance is still running.
    ASSERT_TRUE(notice->isPresenting()) << "the notice is still coming in when the drag starts";

    DropTile::show();
    DropTile* tile = DropTile::shared();
    EXPECT_FALSE(notice->geometry().intersects(tile->geometry())) << "compact";
    // A file dragged over it opens the tile.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file("shot.png", pngOf(Qt::red)).string()))});
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile->grid(), &enter);
    ASSERT_TRUE(test::waitUntil([&] { return tile->width() == 520; }));
    EXPECT_FALSE(notice->geometry().intersects(tile->geometry())) << "open";
    // Only raised: the same size, its right edge where it was, all of it on the screen.
    EXPECT_FALSE(notice->isPresenting());
    EXPECT_EQ(notice->geometry().size(), was.size());
    EXPECT_EQ(notice->geometry().right(), was.right());
    EXPECT_GE(notice->geometry().top(), 0);
    // The tile and the notice go first, then the shortcuts are uninstalled. They are a local of
    // this test, so the installed pointer must be cleared before the function returns.
    DropTile::hide();
    delete notice;
    GlobalShortcuts::install(nullptr);
}

TEST_F(DropTileTest, LeavingCollapsesAndEarlyDropsKeepTheFiles) {
    DropTile::show();
    DropTile* tile = DropTile::shared();
    DropGrid* grid = tile->grid();
    const fs::path shot = file("early.png", pngOf(Qt::green));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(shot.string()))});
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &enter);
    ASSERT_TRUE(test::waitUntil([&] { return tile->width() == 520; }));
    // Split evenly, 520 gives five parts of 104, and x 250 falls in the third, from 208 to 312:
    // index 2.
    QDragMoveEvent move(QPoint(250, 70), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &move);
    EXPECT_EQ(grid->targeted(), 2);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(grid, &leave);
    EXPECT_EQ(grid->targeted(), std::nullopt);
    EXPECT_FALSE(tile->isExpanded());
    ASSERT_TRUE(test::waitUntil([&] { return tile->width() == 132; }));
    // QRect's bottomRight() names the last point inside, hence the extra 1: 1920 - 16 - 1 = 1903
    // and 1040 - 16 - 1 = 1023.
    EXPECT_EQ(tile->geometry().bottomRight(), QPoint(1920 - 16 - 1, 1040 - 16 - 1)) << "anchored at its corner";

    // Dropped before the tile has widened: the library keeps the file.
    QCoreApplication::sendEvent(grid, &enter);
    // Nothing is waited for between the enter and this drop, and no move is sent, so the drop
    // reaches a tile that is still opening.
    QDropEvent drop(QPointF(100, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &drop);
    // The condition drains the workers and the event loop on each try, because the toast appears
    // only after the file has been copied.
    ASSERT_TRUE(test::waitUntil([&] {
        finish();
        return toast() == "Kept 1 file|";
    })) << toast().toStdString();
    // Compares the bytes, so the library must hold an unchanged copy under the file's own name.
    EXPECT_EQ(test::readFile(home / "Pictures/pelmar/early.png"), test::readFile(shot));
}

// A drag source sends no position while it waits for the answer to its
// last one, nor one with the drop: the card last reported may be one the
// pointer only passed. The drop goes to the card under the pointer.
TEST_F(DropTileTest, ADropGoesToTheCardUnderThePointerNotToALatePosition) {
    DropTile::show();
    DropTile* tile = DropTile::shared();
    DropGrid* grid = tile->grid();
    const fs::path shot = file("late.png", pngOf(Qt::blue));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(shot.string()))});
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &enter);
    ASSERT_TRUE(test::waitUntil([&] { return tile->width() == 520; }));
    // Last reported over Copy, released over Library.
    QDragMoveEvent move(QPoint(500, 70), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &move);
    EXPECT_EQ(grid->targeted(), 4);
    // Puts the real cursor over the first card while the events go on saying x 500. Only a drop
    // that asks for the cursor's place ends in the library; one that trusts the event would copy
    // the file to the clipboard.
    QCursor::setPos(grid->mapToGlobal(QPoint(60, 70)));
    QDropEvent drop(QPointF(500, 70), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &drop);
    // Moves the cursor off the tile again. Other tests send drops by event position alone, and a
    // cursor left over a card would decide those too.
    QCursor::setPos(0, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        finish();
        return toast() == "Kept 1 file|";
    })) << toast().toStdString();
    EXPECT_EQ(test::readFile(home / "Pictures/pelmar/late.png"), test::readFile(shot));
}

TEST_F(DropTileTest, ADropThatResolvesToNothingSaysSo) {
    DropTile::show();
    QMimeData mime;
    // The format promises a PNG but the bytes are something else, so the drop carries data from
    // which no image can be made.
    mime.setData(QStringLiteral("image/png"), "%PDF-1.4 not a picture");
    DropGrid* grid = DropTile::shared()->grid();
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &enter);
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &drop);
    EXPECT_FALSE(DropTile::shared()->isShowing());
    // Read right after the drop event, without finish(): the message has to be up by the time the
    // event returns.
    EXPECT_EQ(toast(), "Nothing to keep|That link had no image behind it");
}

// Calls the destinations without a tile or a drag, so each one is judged by its own result. The
// steps share one toast, and some of them delete it first to prove that the next step stays
// silent.
TEST_F(DropTileTest, Destinations) {
    const auto& table = DropTile::destinations();
    ASSERT_EQ(table.size(), 5u);
    QStringList titles;
    for (const auto& d : table) titles << d.title;
    // The order is part of the contract: the grid's card index selects the entry, so index 2 must
    // be Compress and 4 must be Copy.
    EXPECT_EQ(titles.join(u','), "Library,Annotate,Compress,Convert,Copy");

    // Library: an unreadable file is not counted.
    const fs::path a = file("a.png", pngOf(Qt::red)), b = file("b.txt", "notes");
    DropDestinations::keepInLibrary({a, files / "missing.png", b});
    finish();
    EXPECT_EQ(toast(), "Kept 2 files|");

    // Annotate: eight pictures open six editors, in order.
    Files pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(file('p' + std::to_string(i) + ".png", pngOf(Qt::blue)));
    DropDestinations::annotate(pictures);
    ASSERT_TRUE(test::waitUntil([&] {
        finish();
        return editor.opened.size() == 6;
    }));
    // The wait ends as soon as six are open. Draining once more gives a seventh, if there were
    // one, the time to show up before the count is checked again.
    finish();
    ASSERT_EQ(editor.opened.size(), 6u);
    EXPECT_EQ(editor.opened.front().first.filename(), "p0.png");
    EXPECT_EQ(editor.opened.front().second, QSize(4, 3));
    EXPECT_EQ(editor.opened.back().first.filename(), "p5.png");
    // A picture by name that is none is skipped without a word.
    editor.opened.clear();
    // Removes the toast left by the library step, so that a null current toast further down proves
    // that annotate() said nothing.
    delete Toast::current();
    // Both names end in .png, so both are tried; the first fails to decode and only p7.png reaches
    // the editor.
    DropDestinations::annotate({file("fake.png", "not a picture"), pictures[7]});
    ASSERT_TRUE(test::waitUntil([&] {
        finish();
        return editor.opened.size() == 1;
    }));
    EXPECT_EQ(editor.opened.front().first.filename(), "p7.png");
    EXPECT_EQ(Toast::current(), nullptr);
    editor.opened.clear();
    // Here no name is that of a picture, so the refusal comes at once and needs no waiting, unlike
    // the decoding cases above.
    DropDestinations::annotate({file("report.pdf", "%PDF-1.4")});
    EXPECT_EQ(toast(), "Nothing to annotate|Drop an image");
    EXPECT_TRUE(editor.opened.empty());

    // Compress and Convert report through the compression panel.
    DropDestinations::compress({a});
    ASSERT_EQ(CompressionPanel::openPanels().size(), 1);
    CompressionPanel::openPanels().front()->closePanel();
    // closePanel() need not empty the list by the time it returns, so the test waits for that
    // before the next step.
    ASSERT_TRUE(test::waitUntil([] { return CompressionPanel::openPanels().isEmpty(); }));
    DropDestinations::convert({file("notes.md", "# notes")});
    EXPECT_TRUE(toast().startsWith("Nothing to convert")) << toast().toStdString();

    // Copy: one file names it; two do not.
    DropDestinations::copy({a, b});
    EXPECT_EQ(toast(), "Copied 2 files|");
    delete Toast::current();
    DropDestinations::copy({});
    EXPECT_EQ(Toast::current(), nullptr) << "nothing copied, nothing said";
}

TEST_F(DropTileTest, LibraryRefusesFilesBeyondTheDropLimits) {
    const fs::path movie = files / "huge.mov";
    { std::ofstream(movie).close(); }
    // Gives the empty file a length of 3 GiB, 3,221,225,472 bytes, without writing them. The LL is
    // needed because 3 << 30 does not fit in a 32-bit int.
    fs::resize_file(movie, 3LL << 30);
    DropDestinations::keepInLibrary({movie});
    finish();
    // The refused file is left out of the count, yet the toast still appears, so the drop does not
    // pass in silence.
    EXPECT_EQ(toast(), "Kept 0 files|");
    EXPECT_FALSE(fs::exists(home / "Pictures/pelmar/huge.mov"));
}

}  // namespace
}  // namespace pelmar
