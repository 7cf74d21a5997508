/*
 * Drives the corner deck from a press on the hot zone through the small tile to the gallery of
 * recent files, and on to the cards and the trash. The fixture puts a fake screen, fake
 * desktop-wide presses and a temporary home in place before the deck is first built, and takes
 * them down in the reverse sense after pending file work has ended. Thumbnails and cards are read
 * in the background and panels are animated, so tests wait for a state with waitUntil or settled
 * instead of assuming it. Expected positions are worked out from the fake screen's usable height
 * of 1040.
 */
#include "design/FloatingPanel.h"
#include "design/core/Typeface.h"
#include "platform/core/Folders.h"
#include "platform/Screens.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/CornerDeck.h"
#include "shell/core/DeckLayout.h"
#include "shell/core/FileWork.h"
#include "platform/PointerPresses.h"
#include "platform/PressZone.h"
#include "shell/ShotCard.h"
#include "shell/ThumbnailView.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop-wide watch. A test calls handler to act as a press in another program,
// and an empty handler means that nobody is watching.
struct FakePresses final : PointerPresses {
    std::unique_ptr<QObject> watch(std::function<void()> pressed) override {
        handler = std::move(pressed);
        auto token = std::make_unique<QObject>();
        // Destroying the token is how a watcher stops, so its end clears the handler. The lambda
        // holds this object's address, so the fake must outlive each token it gave out; the
        // fixture resets the deck first.
        QObject::connect(token.get(), &QObject::destroyed, [this] { handler = nullptr; });
        return token;
    }
    std::function<void()> handler;
};

// A small picture per file so the gallery shows something to look at.
QImage tilePicture(int i) {
    QImage image(640, 400, QImage::Format_RGB32);
    // Steps of 37 degrees give neighbouring files clearly different hues, wrapped at 360: picture
    // 10 gets 370 % 360 = 10.
    image.fill(QColor::fromHsv((i * 37) % 360, 90, 235));
    QPainter p(&image);
    p.fillRect(0, 0, 640, 44, QColor(40, 44, 52));
    p.fillRect(60, 90, 300 + (i % 4) * 50, 46, QColor(255, 255, 255, 200));
    // The remainder stays below 200, so each bar is between 221 and 420 wide for any index used
    // here.
    for (int r = 0; r < 4; ++r)
        p.fillRect(60, 170 + r * 48, 420 - (r * 60 + i * 13) % 200, 22, QColor(30, 30, 30, 70));
    return image;
}

class CornerDeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        // Bottom-anchored geometry in the tests counts up from 1040, not from the screen's full
        // 1080.
        main.availableGeometry = QRect(0, 0, 1920, 1040);  // a 40 pt panel at the bottom
        screens_.screens = {main};
        Screens::install(&screens_);
        PointerPresses::install(&presses_);
    }

    void TearDown() override {
        // File work ends first, while the deck that receives its results still exists. That may
        // open cards, so these are deleted after the deck. The fakes are uninstalled last, because
        // the deck and its watches were made with them in place.
        finishFileWork();
        deck_.reset();
        while (!ShotCard::open().isEmpty())
            delete ShotCard::open().back();
        // processEvents does not by itself carry out deleteLater calls made outside a running
        // event loop, so they are flushed here before the fakes go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PointerPresses::install(nullptr);
        Screens::install(nullptr);
    }

    // Lets every file read end and hand its result over.
    static void finishFileWork() {
        // Waiting for the workers is not enough: results reach the GUI thread as events. Several
        // rounds follow so that events posted while one result is handled also get their turn.
        ASSERT_TRUE(FileWork::waitForDone(60000));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Files written oldest first, so file n - 1 is the newest.
    std::vector<fs::path> addFiles(int count) {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            const fs::path file = Capture::libraryFolder() / ("shot " + std::to_string(i) + ".png");
            // EXPECT is used because the ASSERT macros can only return from functions without a
            // result.
            EXPECT_TRUE(tilePicture(i).save(QString::fromStdString(file.string())));
            files.push_back(file);
        }
        return files;
    }

    // The deck is built on first use, after SetUp has installed the fakes. Later calls in the same
    // test return the same deck.
    CornerDeck& deck() {
        if (!deck_)
            deck_ = std::make_unique<CornerDeck>();
        return *deck_;
    }

    // Off the X server the hot zone is a fake that the test presses.
    FakePressZone& zone() {
        auto* fake = dynamic_cast<FakePressZone*>(deck().hotZone());
        EXPECT_NE(fake, nullptr);
        return *fake;
    }

    // True once the fan animation has stopped and each cell has its picture. With no cells it
    // depends on the animation alone.
    bool settled() {
        return !deck().isFanning() && [&] {
            for (ThumbnailView* t : deck().thumbnails())
                if (!t->hasThumbnail())
                    return false;
            return true;
        }();
    }

    QImage render(QWidget* panel, const std::string& name) {
        const qreal dpr = 2;
        // Leaves 24 points of desk around the panel on each side. A 54 point tile gives a 102
        // point picture, which is 204 pixels wide at the ratio of 2.
        const QSize size = panel->size() + QSize(48, 48);
        QImage picture(size * dpr, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(dpr);
        QPainter p(&picture);
        QLinearGradient desk(0, 0, size.width(), size.height());
        desk.setColorAt(0, QColor(44, 62, 92));
        desk.setColorAt(1, QColor(112, 74, 106));
        p.fillRect(QRect(QPoint(), size), desk);
        // An image takes one painter at a time, so this one must end before the panel paints into
        // the same picture.
        p.end();
        // DrawChildren without the window background lets the painted desk show through the
        // translucent parts of the panel.
        panel->render(&picture, QPoint(24, 24), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(picture.save(QString::fromStdString((test::outputDir() / name).string())));
        return picture;
    }

    test::TempHome home_;
    FakeScreens screens_;
    FakePresses presses_;
    // Declared last and so destroyed first, while the fakes and the temporary home above it still
    // exist.
    std::unique_ptr<CornerDeck> deck_;
};

TEST_F(CornerDeckTest, HotZoneStandsOnTheBottomPanelAtTheLeftEdge) {
    ASSERT_NE(deck().hotZone(), nullptr);
    // The zone is 60 high and ends where the usable area ends: 1040 - 60 = 980.
    EXPECT_EQ(deck().hotZone()->geometry(), QRect(0, 980, 6, 60));
    EXPECT_TRUE(deck().hotZone()->isShown());
}

TEST_F(CornerDeckTest, ReleasingBeforeTheHoldShowsNoTile) {
    zone().press();
    EXPECT_TRUE(deck().isHolding());
    zone().release();
    EXPECT_FALSE(deck().isHolding());
    EXPECT_EQ(deck().tile(), nullptr);
}

TEST_F(CornerDeckTest, HoldingShowsTheTileInTheCornerAndItStaysAfterRelease) {
    zone().press();
    ASSERT_TRUE(test::waitUntil([&] { return deck().tile() != nullptr; }));
    // The tile keeps 14 points from the left edge and from the panel below: 1040 - 14 - 54 gives a
    // top of 972.
    EXPECT_EQ(deck().tile()->geometry(), QRect(14, 1040 - 14 - 54, 54, 54));
    EXPECT_TRUE(deck().isWatchingClicks());
    zone().release();
    EXPECT_NE(deck().tile(), nullptr);
    // The tile's glass springs back to full size.
    ASSERT_TRUE(test::waitUntil([&] { return deck().tile()->glass()->geometry() == QRect(0, 0, 54, 54); }));
}

TEST_F(CornerDeckTest, TileMarkHasLightBracketsOnTheDarkGlass) {
    zone().press();
    ASSERT_TRUE(test::waitUntil([&] { return deck().tile() != nullptr; }));
    zone().release();
    ASSERT_TRUE(test::waitUntil([&] { return deck().tile()->glass()->geometry() == QRect(0, 0, 54, 54); }));
    const QImage picture = render(deck().tile(), "deck-tile.png");
    // The 30 pt mark is centred in the 54 pt tile; its brackets' corners lie
    // 6 pt inside the mark: the top-left one light, the bottom-right one green.
    const QColor plain = picture.pixelColor(QPointF(24 + 12 + 6, 24 + 12 + 6).toPoint() * 2);
    // The tile starts at 24 in the picture and the mark 12 further in, since (54 - 30) / 2 = 12.
    // Adding 24 gives 60, doubled to pixel 120 because pixelColor counts device pixels, not
    // points.
    const QColor accent = picture.pixelColor(QPointF(24 + 12 + 24, 24 + 12 + 24).toPoint() * 2);
    EXPECT_GT(plain.lightness(), 200) << plain.name().toStdString();
    // Accepts a green value from 150 to 208, which leaves room for the glass and blending at the
    // edges.
    EXPECT_LT(std::abs(accent.green() - 179), 30) << accent.name().toStdString();
    EXPECT_LT(accent.red(), accent.green());
}

TEST_F(CornerDeckTest, ClickingTheTileOpensTheGallery) {
    addFiles(3);
    zone().press();
    ASSERT_TRUE(test::waitUntil([&] { return deck().tile() != nullptr; }));
    zone().release();
    QTest::mouseClick(deck().tile()->glass(), Qt::LeftButton, {}, QPoint(27, 27));
    ASSERT_TRUE(test::waitUntil([&] { return deck().gallery() != nullptr; }));
    EXPECT_EQ(deck().tile(), nullptr);
    EXPECT_EQ(deck().thumbnails().size(), 3);
}

// One library size with the gallery it must give. The sizes come from 74 point cells, 8 point gaps
// and 12 point margins: five columns take 24 + 5 * 74 + 4 * 8 = 426, and two rows take 24 + 2 * 74
// + 8 = 180. At most 20 files are shown, in four rows.
struct GalleryCase {
    int files;
    QSize size;
    int shown;
};

class GalleryLayout : public CornerDeckTest, public ::testing::WithParamInterface<GalleryCase> {};

TEST_P(GalleryLayout, FansOutTheNewestFilesFiveToARow) {
    const GalleryCase& c = GetParam();
    const auto files = addFiles(c.files);
    deck().toggle();
    FloatingPanel* gallery = deck().gallery();
    ASSERT_NE(gallery, nullptr);
    // Size and position are checked before any waiting: the panel has its final place at once,
    // while the cells may still be fanning out.
    EXPECT_EQ(gallery->size(), c.size);
    EXPECT_EQ(gallery->pos(), QPoint(14, 1040 - 14 - c.size.height()));
    EXPECT_EQ(gallery->glass()->radius(), 16);

    const auto cells = deck().thumbnails();
    ASSERT_EQ(cells.size(), c.shown);
    const int cols = std::min(c.files, 5);
    for (int i = 0; i < c.shown; ++i) {
        // The step of 82 is a 74 point cell and its gap. With seven files, cell 6 is in column 1
        // of row 1, at (94, 94). With fewer than five files the row is only as long as the list.
        EXPECT_EQ(cells[i]->frame(), QRect(12 + (i % cols) * 82, 12 + (i / cols) * 82, 74, 74)) << i;
        // With 26 files, cell 0 shows files[25] and cell 19 shows files[6], so the six oldest are
        // left out.
        EXPECT_EQ(cells[i]->url(), files[c.files - 1 - i]) << i;  // newest first
        EXPECT_EQ(cells[i]->toolTip().toStdString(), files[c.files - 1 - i].filename().string());
    }
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    for (ThumbnailView* cell : cells)
        EXPECT_TRUE(cell->isVisible());
    render(gallery, "corner-deck-" + std::to_string(c.files) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Deck, GalleryLayout,
                         ::testing::Values(GalleryCase{1, {98, 98}, 1}, GalleryCase{7, {426, 180}, 7},
                                           GalleryCase{20, {426, 344}, 20}, GalleryCase{26, {426, 344}, 20}),
                         [](const auto& info) { return std::to_string(info.param.files) + "Files"; });

TEST_F(CornerDeckTest, AnEmptyLibraryShowsNoFilesYet) {
    deck().toggle();
    FloatingPanel* panel = deck().gallery();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return panel->geometry() == QRect(14, 1040 - 14 - 64, 220, 64); }));
    auto* label = panel->findChild<QLabel*>("emptyLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "No files yet");
    render(panel, "corner-deck-empty.png");
}

TEST_F(CornerDeckTest, ToggleClosesAnOpenGalleryAndLeavesAnOpenTileUnderIt) {
    addFiles(2);
    deck().toggle();
    // The deck forgets a closed gallery at once, but the panel itself goes away later. The
    // QPointer turns null at that moment, which the wait below relies on.
    QPointer<FloatingPanel> first = deck().gallery();
    ASSERT_TRUE(first);
    deck().toggle();
    EXPECT_EQ(deck().gallery(), nullptr);
    EXPECT_FALSE(deck().isWatchingClicks());
    EXPECT_TRUE(test::waitUntil([&] { return first.isNull(); }));

    // Second half: with a tile open, toggling adds the gallery and keeps the tile, and dismiss
    // then closes both.
    zone().press();
    ASSERT_TRUE(test::waitUntil([&] { return deck().tile() != nullptr; }));
    zone().release();
    deck().toggle();
    EXPECT_NE(deck().tile(), nullptr);
    EXPECT_NE(deck().gallery(), nullptr);
    deck().dismiss();
    EXPECT_EQ(deck().tile(), nullptr);
    EXPECT_EQ(deck().gallery(), nullptr);
    deck().dismiss();  // nothing open: harmless
}

TEST_F(CornerDeckTest, PressesOutsideCloseTheDeckButNotInside) {
    addFiles(2);
    deck().toggle();
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    // The point (4, 4) lies in the 12 point margin, so the click hits the panel without opening a
    // file.
    QTest::mouseClick(deck().gallery()->glass(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_NE(deck().gallery(), nullptr);

    // Another window of the same program: its press is seen at once, so no wait is needed before
    // the check.
    QWidget other;
    other.resize(200, 200);
    other.show();
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(deck().gallery(), nullptr);

    // A press in another program arrives through the desktop-wide watch.
    deck().toggle();
    ASSERT_TRUE(presses_.handler);
    presses_.handler();
    // A press reported by the watch is handled later than the call, hence the wait. The handler
    // must then be empty, which shows that the deck gave up its token when it closed.
    ASSERT_TRUE(test::waitUntil([&] { return deck().gallery() == nullptr; }));
    EXPECT_FALSE(presses_.handler);
}

TEST_F(CornerDeckTest, ClickingAThumbnailOpensItsCard) {
    const auto files = addFiles(3);
    deck().toggle();
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    // Cells run newest first, so index 1 of three files is files[1].
    QTest::mouseClick(deck().thumbnails()[1], Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(deck().gallery(), nullptr);
    EXPECT_TRUE(ShotCard::open().isEmpty()) << "the picture is read off the GUI thread";
    ASSERT_TRUE(test::waitUntil([] { return !ShotCard::open().isEmpty(); }));
    ASSERT_EQ(ShotCard::open().size(), 1);
    EXPECT_EQ(ShotCard::open().front()->url(), files[1]);
    EXPECT_EQ(ShotCard::open().front()->pixelSize(), QSize(640, 400));
}

TEST_F(CornerDeckTest, ClickingAFileThatIsNoPictureOnlyClosesTheDeck) {
    test::writeFile(Capture::libraryFolder() / "notes.png", "not a picture");
    deck().toggle();
    // Waits for the fan only. settled() would also ask for a thumbnail, which a file without a
    // readable picture cannot be relied on to give.
    ASSERT_TRUE(test::waitUntil([&] { return !deck().isFanning(); }));
    ASSERT_EQ(deck().thumbnails().size(), 1);
    QTest::mouseClick(deck().thumbnails()[0], Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(deck().gallery(), nullptr);
    // Without this the check below could pass merely because the background read had not finished.
    finishFileWork();
    EXPECT_TRUE(ShotCard::open().isEmpty());
}

TEST_F(CornerDeckTest, OnlyAMoveSendsTheDraggedFileToTheTrash) {
    const auto files = addFiles(3);
    deck().toggle();
    // Both pointers belong to the gallery that a move replaces. After the move, only the address
    // in before is compared and neither is used again.
    ThumbnailView* newest = deck().thumbnails()[0];
    FloatingPanel* before = deck().gallery();

    // The end of a drag is reported by hand, without a real drag. A copy or an abandoned drag must
    // leave the file and the open gallery as they were.
    newest->dragEnded(Qt::CopyAction);
    newest->dragEnded(Qt::IgnoreAction);
    EXPECT_TRUE(fs::exists(files[2]));
    EXPECT_EQ(deck().gallery(), before);

    newest->dragEnded(Qt::MoveAction);
    EXPECT_FALSE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(Folders::applicationSupport() / "Trash/files" / files[2].filename()));
    ASSERT_NE(deck().gallery(), nullptr);
    EXPECT_NE(deck().gallery(), before);  // rebuilt without it
    ASSERT_EQ(deck().thumbnails().size(), 2);
    EXPECT_EQ(deck().thumbnails()[0]->url(), files[1]);
}

TEST_F(CornerDeckTest, ANewCaptureAppearsFirstInTheRefreshedGallery) {
    addFiles(6);
    deck().refresh();  // nothing open: nothing happens
    EXPECT_EQ(deck().gallery(), nullptr);
    deck().toggle();
    // The seventh file needs a second row, so the refreshed gallery has to grow as well as put the
    // new file first.
    const auto fresh = Capture::save(tilePicture(99));
    ASSERT_TRUE(fresh);
    deck().refresh();
    ASSERT_EQ(deck().thumbnails().size(), 7);
    EXPECT_EQ(deck().thumbnails()[0]->url(), *fresh);
    EXPECT_EQ(deck().gallery()->size(), QSize(426, 180));
}

TEST_F(CornerDeckTest, HoverGrowsTheCellAboutItsCentre) {
    addFiles(1);
    deck().toggle();
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    ThumbnailView* cell = deck().thumbnails()[0];
    QEnterEvent enter(QPointF(30, 30), QPointF(30, 30), QPointF(44, 1000));
    QApplication::sendEvent(cell, &enter);
    ASSERT_TRUE(test::waitUntil([&] { return cell->hoverScale() == 1.04; }));
    EXPECT_EQ(cell->frame(), QRect(12, 12, 74, 74));
    // frame() is the resting place and does not change on hover. Only geometry() grows, from a
    // width of 74 towards 74 * 1.04, about 77, and about the same centre so that neighbours keep
    // their places.
    EXPECT_EQ(cell->geometry().center(), cell->frame().center());
    EXPECT_GT(cell->width(), 74);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    ASSERT_TRUE(test::waitUntil([&] { return cell->hoverScale() == 1.0; }));
    EXPECT_EQ(cell->geometry(), cell->frame());
}

}  // namespace
}  // namespace pelmar
