// The shelf view offscreen: pictures of every look, the outlines against
// golden pictures, the spring and the fades, the idle content's timing, the
// pointer's arrival and exit checks, the files strip and its cells.
#include "design/FileActionBar.h"
#include "design/IconButton.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"
#include "platform/core/Defaults.h"
#include "shell/Settings.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/FileWork.h"
#include "shelf/CompactView.h"
#include "shelf/FilesView.h"
#include "shelf/HeaderView.h"
#include "shelf/ShelfView.h"
#include "shelf/core/Delays.h"
#include "shelf/core/NowPlaying.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <utime.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
namespace SG = ShelfGeometry;
using namespace std::chrono_literals;
using Idle = ShelfGeometry::Idle;

// Gives the PNG bytes of a one-colour picture whose top quarter is darker. Tests that check a
// pixel against the plain colour have to sample below the stripe: at 30 by 30 the stripe covers
// rows 0 to 6.
QByteArray colourPng(QColor color, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // A stripe, so a picture shows which way up it came.
    QPainter(&image).fillRect(0, 0, size.width(), size.height() / 4, color.darker(160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Renders at two pixels per unit, so a point of the widget lies at twice its coordinates in the
// picture: (280, 5) is read at (560, 10). With children false only the widget's own painting
// shows, which keeps the text and cells out of the outline pictures.
QImage shelfPicture(QWidget* widget, bool children = true) {
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(96, 110, 130));  // a desktop behind the shelf
    // Neither set of flags asks for the window background, so the desktop colour filled in above
    // stays wherever the widget paints nothing.
    widget->render(&image, QPoint(), QRegion(),
                   children ? QWidget::DrawChildren : QWidget::RenderFlags());
    return image;
}

// Saves a picture in the test output folder for looking at. Nothing is compared here; only a
// failed save fails the test.
void keep(const QImage& image, const std::string& name) {
    EXPECT_TRUE(image.save(QString::fromStdString((test::outputDir() / (name + ".png")).string())));
}

// Players that report what the test says; artwork answers may be held back.
struct ScriptedPlayers final : NowPlaying::Players {
    std::optional<NowPlaying::Track> track;
    std::optional<QByteArray> artworkBytes;
    bool holdArtwork = false;
    // Callbacks in the order they were asked for. They stay in the vector after being called, so a
    // test can answer the same request twice.
    std::vector<std::function<void(std::optional<QByteArray>)>> heldArtwork;
    int currentCalls = 0;
    int artworkCalls = 0;
    QImage playerIcon;

    // Answers before it returns, so a view that asks has the track by the end of its own call and
    // the tests can check the idle content straight away.
    void current(QObject*, std::function<void(std::optional<NowPlaying::Track>)> done) override {
        ++currentCalls;
        done(track);
    }
    void artwork(QObject*, std::function<void(std::optional<QByteArray>)> done) override {
        ++artworkCalls;
        if (holdArtwork)
            heldArtwork.push_back(std::move(done));
        else
            done(artworkBytes);
    }
    QImage icon(NowPlaying::Source) const override { return playerIcon; }
    // Follows the scripted track: clearing the track also leaves no player running.
    std::optional<NowPlaying::Source> firstRunning() const override {
        return track ? std::optional(track->source) : std::nullopt;
    }
};

struct PaneRecorder final : Settings::Presenter {
    void show(Settings::Pane pane) override { shown.push_back(pane); }
    std::vector<Settings::Pane> shown;
};

// Tracks made here differ only in title and playing state, and carry no artwork address. A test
// that wants a fetch sets the address itself.
NowPlaying::Track song(const QString& title, bool playing = true) {
    return {title, QStringLiteral("Artist"), playing, NowPlaying::Source{QStringLiteral("org.mpris.MediaPlayer2.spotify"), QStringLiteral("Spotify"), QStringLiteral("spotify")}, std::nullopt};
}

// Puts a fake behind each global service for the length of one test. The services hold plain
// pointers to these members, so TearDown has to take them out before the fixture is destroyed.
// Views are locals of the test bodies and are gone by then.
class ShelfViewTest : public ::testing::Test {
protected:
    test::TempHome home;
    FakeDelays delays;
    ScriptedPlayers players;
    FakeWorkspace workspace;
    PaneRecorder panes;
    FakeScreens screens;

    void SetUp() override {
        Typeface::registerFonts();
        // The offscreen screen, without a notch unless a test gives it one.
        ScreenInfo main;
        main.name = QGuiApplication::primaryScreen()->name();
        main.geometry = QGuiApplication::primaryScreen()->geometry();
        main.availableGeometry = main.geometry;
        screens.screens = {main};
        Screens::install(&screens);
        Delays::install(&delays);
        // The clock belongs to the fake delays, so delayed calls and code that reads the time
        // share one source.
        Clock::install(&delays.clock());
        NowPlaying::Players::install(&players);
        Workspace::install(&workspace);
        Settings::install(&panes);
    }
    void TearDown() override {
        // Background file work has to end first, while the fakes are still installed, because its
        // results may reach code that asks them.
        ASSERT_TRUE(FileWork::waitForDone(60000));
        // Finished work hands its results over through the event loop. Several rounds are run
        // because handling one event can post another.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // The drag runner and the fetcher are static and would outlive the test. The ones set here
        // capture locals of the test body by reference, and those no longer exist.
        FileCell::setDragRunner({});
        CompactView::setFetcher({});
        delete Toast::current();
        // The services come out in the reverse of the order in which SetUp put them in.
        Settings::install(nullptr);
        Workspace::install(nullptr);
        NowPlaying::Players::install(nullptr);
        Clock::install(nullptr);
        Delays::install(nullptr);
        Screens::install(nullptr);
    }
    // Library files, the first newest.
    std::vector<fs::path> library(int count) {
        const fs::path folder = Capture::libraryFolder();
        std::vector<fs::path> files;
        const QColor colours[] = {QColor(230, 120, 90), QColor(90, 160, 220), QColor(130, 200, 120)};
        for (int i = 0; i < count; ++i) {
            const fs::path file = folder / ("shot " + std::to_string(i) + ".png");
            test::writeFile(file, colourPng(colours[i % 3]).toStdString());
            // Files written in quick succession could share a modification time, so each is set 60
            // seconds older than the one before. With three files the last is 120 seconds older
            // than the first, which fixes the order.
            const struct utimbuf times{1'700'000'000 - i * 60, 1'700'000'000 - i * 60};
            ::utime(file.c_str(), &times);
            files.push_back(file);
        }
        return files;
    }
    // The library is listed away from the main thread: its files show a moment after a reload.
    static bool listed(const FilesView& files) {
        return test::waitUntil([&] { return !files.isListing(); });
    }
    // Holds at once for a strip without cells, so callers that need cells check the number
    // themselves. It can't be used when the library has entries that never get a thumbnail, as the
    // wait would run out.
    static bool thumbnailsIn(const FilesView& files) {
        return listed(files) && test::waitUntil([&] {
            return std::ranges::all_of(files.cells(), [](const FileCell* c) { return c->hasThumbnail(); });
        });
    }
};

TEST_F(ShelfViewTest, PicturesOfEveryLookAndTheOutlinesAgainstGoldenOnes) {
    ShelfView view;
    view.resize(560, 236);
    view.show();
    // The library is still empty here; its files are written further down, before the second
    // reload.
    view.files()->reload();
    const QImage closed = shelfPicture(&view);
    keep(closed, "shelf-closed");
    // Black on the notch, the desktop beside it.
    EXPECT_EQ(closed.pixelColor(560, 10), QColor(Qt::black));
    // Row 80 is 40 units down, below the closed shape, which is 33 high on a screen without a
    // notch.
    EXPECT_EQ(closed.pixelColor(560, 2 * 40), QColor(96, 110, 130));
    EXPECT_EQ(test::compareGolden(shelfPicture(&view, false), "tests/shelf/gui/golden", "shelf-outline-closed"), "");

    // Playing: the artwork at the left of the notch, the bars at the right.
    players.track = song(QStringLiteral("Song"));
    players.artworkBytes = colourPng(QColor(200, 60, 160), {40, 40});
    view.refreshIdle();
    // The artwork is decoded away from the main thread. No player icon is scripted in this test,
    // so the icon stays null until the artwork is in.
    ASSERT_TRUE(test::waitUntil([&] { return !view.compact()->icon().isNull(); }));
    // The argument is in seconds. Five is beyond the end of the spring and the fades, so the
    // picture shows the settled look.
    view.seekAnimations(5);
    const QImage playing = shelfPicture(&view);
    keep(playing, "shelf-playing");
    // The icon's rectangle is in the compact view's coordinates and is moved into the shelf's
    // before being doubled for the picture. Its centre lies below the stripe, so the plain colour
    // is expected.
    const QRectF icon = view.compact()->iconRect().translated(view.compact()->pos());
    EXPECT_EQ(playing.pixelColor(int(icon.center().x() * 2), int(icon.center().y() * 2)), QColor(200, 60, 160));

    // Three files kept from a paste.
    view.showDropped(3);
    view.seekAnimations(5);
    keep(shelfPicture(&view), "shelf-dropped");
    EXPECT_EQ(view.compact()->label(), "3 files");
    // Runs out the notice, which lasts 4 s, so that it doesn't hold off the refresh that follows.
    delays.advance(4s);

    // Files open with three thumbnails, the middle one lifted.
    players.track.reset();
    view.refreshIdle();
    library(3);
    view.files()->reload();
    view.setExpanded(true, false);
    ASSERT_TRUE(thumbnailsIn(*view.files()));
    FileCell* lifted = view.files()->cells()[1];
    // The frame and the position are both in the strip's coordinates; the difference is a point
    // inside the cell, which is what mapToGlobal takes.
    QCursor::setPos(lifted->mapToGlobal(lifted->frame().center() - lifted->pos()));
    // Waits for the full lift, so the picture doesn't catch the cell halfway up.
    ASSERT_TRUE(test::waitUntil([&] { return lifted->lift() == FileCell::liftDistance; }));
    const QImage open = shelfPicture(&view);
    keep(open, "shelf-files");
    EXPECT_TRUE(lifted->actions()->isVisible());
    EXPECT_EQ(test::compareGolden(shelfPicture(&view, false), "tests/shelf/gui/golden", "shelf-outline-files"), "");

    view.selectTab(SG::Tab::music);
    view.seekAnimations(5);
    keep(shelfPicture(&view), "shelf-music-empty");
    EXPECT_FALSE(lifted->isHovering()) << "leaving the Files tab drops the lift";
    // The card is centred in the 560 wide view: a width of 420 leaves (560 - 420) / 2 = 70 on each
    // side.
    EXPECT_EQ(view.paintedPath().boundingRect(), QRectF(70, 0, 420, 124));

    view.setExpanded(false, false);
    view.setMode(SG::Mode::destinations);
    view.setExpanded(true, false);
    keep(shelfPicture(&view), "shelf-destinations");
    // The point is in the row's own coordinates, not the shelf's.
    EXPECT_EQ(view.destinations()->zone({100, 100}), 0);
    EXPECT_EQ(view.destinations()->cards().size(), 5u);
    view.destinations()->setTargeted(2, true);
    keep(shelfPicture(&view), "shelf-destinations-targeted");
}

// Follows one opening and one closing by seeking to chosen times, so no check depends on how fast
// the test runs.
TEST_F(ShelfViewTest, TheOutlineSpringsFromWhereItWasOnScreen) {
    ShelfView view;
    view.resize(560, 236);
    view.show();
    view.move(400, 0);
    const QPainterPath closed = view.currentPath();
    // The window moves 100 left while it grows for the card.
    view.onNeedsRoom = [&] { view.move(300, 0); };
    view.setExpanded(true, true);
    EXPECT_TRUE(view.isAnimating());
    // The settling time follows from the spring's numbers, so comparing it tells the opening
    // spring from the closing one used below.
    EXPECT_NEAR(view.spring().settlingDuration(), (Motion::Spring{1, 260, 25}).settlingDuration(), 1e-9);
    view.seekAnimations(0);
    EXPECT_EQ(view.paintedPath().boundingRect(), closed.boundingRect().translated(100, 0)) << "still on screen";
    EXPECT_EQ(view.opacityOf(view.header()), 0);
    // Half of the fade's 0.22 s. A linear fade would stand at exactly 0.5 here; one that eases out
    // is already past it.
    view.seekAnimations(0.11);
    EXPECT_GT(view.opacityOf(view.header()), 0.5) << "eased out over 0.22 s";
    EXPECT_LT(view.opacityOf(view.header()), 1);
    // Mid-fade the header is drawn from its picture: the selected tab's pill shows, faintly.
    const QImage mid = shelfPicture(&view);
    keep(mid, "shelf-opening");
    const QRect pill = view.header()->tabs()[0]->geometry().translated(view.header()->pos());
    // The shape behind the header is black, with a lightness of 0, so a value above 8 can only
    // come from the pill being drawn.
    EXPECT_GT(mid.pixelColor(pill.center() * 2).lightness(), 8);
    view.seekAnimations(10);
    // Centred again: a 500 wide card leaves 30 on each side of the 560 wide view.
    EXPECT_EQ(view.paintedPath().boundingRect(), QRectF(30, 0, 500, 212));
    EXPECT_EQ(view.opacityOf(view.header()), 1);
    EXPECT_NEAR(view.shadowOpacity(), 0.45, 1e-9);

    view.onNeedsRoom = nullptr;
    view.setExpanded(false, true);
    EXPECT_NEAR(view.spring().settlingDuration(), (Motion::Spring{1, 340, 32}).settlingDuration(), 1e-9);
    view.seekAnimations(10);
    EXPECT_EQ(view.paintedPath().boundingRect(), QRectF(187.5, 0, 185, 33));
    EXPECT_EQ(view.shadowOpacity(), 0);
    EXPECT_FALSE(view.header()->isVisible());

    // On a screen with a notch the closed shape is the notch.
    Screens::addVirtualNotch(screens.screens, screens.screens[0].name);
    view.applyState(false);
    EXPECT_EQ(view.paintedPath().boundingRect(), QRectF(187.5, 0, 185, 24));
}

// While the spring runs, the contents are drawn from pictures and the real widgets stay hidden.
// This test checks that the change from pictures to live widgets at the end can't be seen.
TEST_F(ShelfViewTest, OpeningSpringFramesInPictures) {
    library(3);
    ShelfView view;
    view.resize(560, 236);
    view.show();
    view.files()->reload();
    ASSERT_TRUE(thumbnailsIn(*view.files()));
    view.setExpanded(true, true);
    for (const int ms : {17, 50, 110, 200, 300, 450}) {
        view.seekAnimations(ms / 1000.0);
        keep(shelfPicture(&view), "shelf-spring-" + std::to_string(ms));
    }
    // Past the fade the content is still a picture while the shape moves.
    EXPECT_EQ(view.opacityOf(view.files()), 1);
    EXPECT_FALSE(view.files()->isVisible());
    EXPECT_FALSE(view.header()->isVisible());
    // The spring's last frame, drawn from pictures, against the settled one
    // the views and the shadow draw live.
    const int last = int(view.spring().settlingDuration() * 1000) - 1;
    view.seekAnimations(last / 1000.0);
    ASSERT_TRUE(view.isAnimating());
    const QImage pictured = shelfPicture(&view);
    {
        // The same frame with the view inside a window, away from its corner.
        QWidget window;
        window.resize(600, 260);
        // Changing the parent hides a widget, so it has to be shown again, both here and after it
        // is taken out.
        view.setParent(&window);
        view.move(20, 10);
        view.show();
        // The view stands at (20, 10) in the window, which is (40, 20) in a picture of double
        // size. The cut has the same size as the first picture, so the two can be compared whole.
        const QImage hosted = shelfPicture(&window).copy(QRect(QPoint(40, 20), pictured.size()));
        EXPECT_TRUE(hosted == pictured) << "the frame moves with the view inside its window";
        // The view is a local, so it has to leave the window before the window goes out of scope.
        // A window deletes its children, and the view would then be destroyed twice.
        view.setParent(nullptr);
        view.show();
    }
    view.seekAnimations(10);
    EXPECT_FALSE(view.isAnimating());
    EXPECT_TRUE(view.files()->isVisible());
    EXPECT_TRUE(view.header()->isVisible());
    const QImage settled = shelfPicture(&view);
    keep(settled, "shelf-spring-settled");
    int differing = 0;
    for (int y = 0; y < settled.height(); ++y)
        for (int x = 0; x < settled.width(); ++x) {
            const QColor a = pictured.pixelColor(x, y), b = settled.pixelColor(x, y);
            // The largest difference of the three colour channels. Up to 8 of 255 passes as
            // rounding from drawing through a picture.
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            differing += d > 8;
        }
    // At most half a percent of the picture may differ: 1120 by 472 pixels make 528640, and a
    // 200th of that is 2643. This leaves room for edges but not for a shifted text or a missing
    // shadow.
    EXPECT_LT(differing, settled.width() * settled.height() / 200);
}

// Mid-spring the row is drawn from a picture taken earlier. Lighting a card has to renew that
// picture, or the card would stay dark until the spring ends.
TEST_F(ShelfViewTest, ACardLitMidSpringShowsInTheNextFrame) {
    ShelfView view;
    view.resize(560, 236);
    view.show();
    view.setMode(SG::Mode::destinations);
    view.setExpanded(true, true);
    // Late in the spring: the row is a picture over the black shape.
    view.seekAnimations(0.3);
    ASSERT_TRUE(view.isAnimating());
    const QImage unlit = shelfPicture(&view);
    view.destinations()->setTargeted(2, true);
    const QImage lit = shelfPicture(&view);
    const DropZonesView::Card& card = view.destinations()->cards()[2];
    // The inner card is placed relative to its frame, the frame relative to the row and the row
    // relative to the shelf, so both offsets are added. Rounding outwards keeps the outline inside
    // the compared area.
    const QRect drawn =
        card.card.translated(card.frame.topLeft() + QPointF(view.destinations()->pos())).toAlignedRect();
    int changed = 0;
    for (int y = drawn.top() * 2; y < drawn.bottom() * 2; ++y)
        for (int x = drawn.left() * 2; x < drawn.right() * 2; ++x) changed += unlit.pixel(x, y) != lit.pixel(x, y);
    // The picture has two pixels per unit, so this equals one row of pixels across the whole card.
    EXPECT_GT(changed, drawn.width() * 2) << "the lit card's outline at least";
}

// The rows run in order on a single view, and each starts from the state the one before left. The
// title set in the second row is why the compact view shows again in \"closed again\". Moving a
// row changes what the later ones should expect.
TEST_F(ShelfViewTest, ContentShowsAndPollsOnlyForItsState) {
    ShelfView view;
    view.resize(560, 236);
    view.show();
    struct Row {
        const char* what;
        std::function<void()> step;
        // The contents expected to be visible, in the order they are checked below. The last tells
        // whether the file strip is live, which holds only with the Files tab open.
        bool compact, header, files, music, destinations, filesLive;
    };
    const std::vector<Row> rows = {
        {"closed", [] {}, false, false, false, false, false, false},
        {"playing", [&] { view.setIdle(Idle::playing("x")); }, true, false, false, false, false, false},
        {"files", [&] { view.setExpanded(true, false); }, false, true, true, false, false, true},
        {"music", [&] { view.selectTab(SG::Tab::music); }, false, true, false, true, false, false},
        {"closed again", [&] { view.setExpanded(false, false); }, true, false, false, false, false, false},
        {"destinations", [&] { view.setMode(SG::Mode::destinations); view.setExpanded(true, false); },
         false, false, false, false, true, false},
    };
    for (const Row& row : rows) {
        row.step();
        view.seekAnimations(5);
        EXPECT_EQ(view.compact()->isVisibleTo(&view), row.compact) << row.what;
        EXPECT_EQ(view.header()->isVisibleTo(&view), row.header) << row.what;
        EXPECT_EQ(view.files()->isVisibleTo(&view), row.files) << row.what;
        EXPECT_EQ(view.music()->isVisibleTo(&view), row.music) << row.what;
        EXPECT_EQ(view.destinations()->isVisibleTo(&view), row.destinations) << row.what;
        EXPECT_EQ(view.files()->isLive(), row.filesLive) << row.what;
    }
    // Geometry of the contents in the y-down view: the header 34 below the card's top.
    view.setExpanded(false, false);
    view.setMode(SG::Mode::tabs);
    view.selectTab(SG::Tab::files);
    view.setExpanded(true, false);
    // The 500 wide card starts at 30. An inset of 32 on each side gives 30 + 32 = 62 and 500 - 64
    // = 436.
    EXPECT_EQ(view.header()->geometry(), QRect(62, 34, 436, 38));
    // Measured up from the card's bottom: 212 - 16 - 124 = 72, which is just where the header
    // ends, at 34 + 38.
    EXPECT_EQ(view.files()->geometry(), QRect(62, 212 - 16 - 124, 436, 124));
    // A latched drag keeps the card open.
    view.isDragLatched = true;
    // The request to close is ignored while the drag holds the card, not put off: the view is
    // still expanded after it.
    view.setExpanded(false, false);
    EXPECT_TRUE(view.isExpanded());
    view.isDragLatched = false;
    // The card is still open here, so the strip stops because of this call and not because of a
    // close.
    view.stopEverything();
    EXPECT_FALSE(view.files()->isLive());
}

TEST_F(ShelfViewTest, HeaderTabsAndGear) {
    ShelfView view;
    view.resize(560, 236);
    view.show();
    view.setExpanded(true, false);
    HeaderView* header = view.header();
    // A 38 square at the right end of the 436 wide header, which puts its left edge at 398.
    EXPECT_EQ(header->gear()->geometry(), QRect(436 - 38, 0, 38, 38));
    const QFontMetricsF metrics(TabButton::titleFont());
    EXPECT_EQ(header->tabs()[0]->geometry().left(), 0);
    // The tab is as wide as its title plus 44. The text width is fractional and the widget's is
    // whole, hence the tolerance of 1.
    EXPECT_NEAR(header->tabs()[0]->width(), metrics.horizontalAdvance("Files") + 44, 1);
    EXPECT_NEAR(header->tabs()[1]->x(), header->tabs()[0]->width() + 4, 1);

    header->tabs()[0]->onClick();  // the current tab: nothing
    EXPECT_FALSE(view.isAnimating());
    header->tabs()[1]->onClick();
    EXPECT_EQ(view.tab(), SG::Tab::music);
    EXPECT_TRUE(header->tabs()[1]->isSelected());
    EXPECT_FALSE(header->tabs()[0]->isSelected());
    EXPECT_NEAR(view.spring().settlingDuration(), (Motion::Spring{1, 260, 25}).settlingDuration(), 1e-9);
    header->gear()->onClick();
    EXPECT_EQ(panes.shown, std::vector{Settings::Pane::shortcuts});

    // The gear's symbol follows the pointer: white over it, dimmer after.
    TabButton* gear = header->gear();
    // Drawn on black without the window background, so only the gear's own painting adds any
    // light.
    const auto picture = [&] {
        QImage image(gear->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);  // the shape behind the header
        gear->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    const auto brightest = [](const QImage& image) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) most = std::max(most, image.pixelColor(x, y).lightness());
        return most;
    };
    const QImage resting = picture();
    gear->setHovering(true);
    EXPECT_GT(brightest(picture()), brightest(resting) + 40);
    gear->setHovering(false);
    // The whole picture is compared, so nothing of the hover may remain.
    EXPECT_EQ(picture(), resting);
}

// Time moves only through the fake delays. A notice lasts 4 s and the players are asked every 5 s;
// the steps below fall on either side of those limits.
TEST_F(ShelfViewTest, DroppedNoticeHoldsOffTheIdleRefresh) {
    ShelfView view;
    view.resize(560, 236);
    view.show();
    players.track = song(QStringLiteral("Song"));
    view.startIdleWatch();
    EXPECT_EQ(view.idle(), Idle::playing("Song"));

    struct Case {
        const char* what;
        int count;
        bool shows;
    };
    for (const Case& c : {Case{"none", 0, false}, Case{"negative", -2, false}}) {
        view.showDropped(c.count);
        // A count of zero or less shows no notice and leaves the playing title in place.
        EXPECT_EQ(view.idle(), Idle::playing("Song")) << c.what;
    }

    view.showDropped(3);
    EXPECT_EQ(view.idle(), Idle::dropped(3));
    const int asked = players.currentCalls;
    delays.advance(3s);
    // A direct call is skipped just as a timed one is. The unchanged number of questions shows
    // that the players weren't even asked.
    view.refreshIdle();  // skipped while the notice shows
    EXPECT_EQ(players.currentCalls, asked);
    EXPECT_EQ(view.idle(), Idle::dropped(3));
    delays.advance(1s);
    EXPECT_EQ(view.idle(), Idle::playing("Song")) << "the playing title returns after 4 s";

    // A second notice 3 s after the first lasts until 4 s after it.
    view.showDropped(2);
    delays.advance(3s);
    view.showDropped(2);
    // Counted from the first of these two notices, this is 6.9 s. The second came at 3 s and runs
    // to 7 s, so the first one's end at 4 s must not have cleared it. The next 200 ms pass the
    // limit.
    delays.advance(3900ms);
    EXPECT_EQ(view.idle(), Idle::dropped(2));
    delays.advance(200ms);
    EXPECT_EQ(view.idle(), Idle::playing("Song"));

    // Every 5 s: a track that stopped gives the bare notch.
    players.track->isPlaying = false;
    // One full interval, so a refresh falls within it wherever the last one was.
    delays.advance(5s);
    EXPECT_EQ(view.idle(), Idle::notch());
    view.stopEverything();
    const int stopped = players.currentCalls;
    // Long enough for four refreshes, had the watch gone on.
    delays.advance(20s);
    EXPECT_EQ(players.currentCalls, stopped);
}

// The checks read the real cursor position on a timer, so the test moves the cursor and then lets
// fake time pass.
TEST_F(ShelfViewTest, ArrivalAndExitChecksFollowThePointer) {
    ShelfView view(nullptr);
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.resize(560, 236);
    view.move(0, 0);
    view.show();
    std::vector<bool> reported;
    view.onHoverChanged = [&](bool over) { reported.push_back(over); };
    // Sets the cursor as well as sending the event: the event only starts the checks, and each
    // check looks at where the cursor is by then.
    const auto enter = [&](QPoint at) {
        QCursor::setPos(view.mapToGlobal(at));
        QEnterEvent event{QPointF(at), QPointF(at), QPointF(view.mapToGlobal(at))};
        QCoreApplication::sendEvent(&view, &event);
    };
    // In the window beside the closed shape: no hover until the pointer reaches it.
    enter(QPoint(40, 20));
    delays.advance(160ms);
    // A second interval shows that one miss neither reports a hover nor passes for one later.
    delays.advance(160ms);
    EXPECT_TRUE(reported.empty());
    // No second enter event is sent. The checks begun by the first one are still running and find
    // the pointer on the closed shape, which spans 187.5 to 372.5.
    QCursor::setPos(view.mapToGlobal(QPoint(280, 10)));
    delays.advance(160ms);
    EXPECT_EQ(reported, std::vector{true});

    // Leaving the open card: reported once the pointer is out of the bounds,
    // never while a drag holds the card.
    view.setExpanded(true, false);
    reported.clear();
    view.isDragLatched = true;
    // Well below the 236 high window, so the pointer is outside the card's bounds too.
    QCursor::setPos(view.mapToGlobal(QPoint(280, 400)));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view, &leave);
    delays.advance(600ms);
    EXPECT_TRUE(reported.empty());
    view.isDragLatched = false;
    // No new leave event follows the end of the drag. The exit check has to keep running while the
    // card is held, or the card would stay open with the pointer gone.
    delays.advance(200ms);
    EXPECT_EQ(reported, std::vector{false});
}

// A drag source sends no position while it waits for the answer to its
// last one, nor one with the drop: under load the last position reported can
// lie cards away from the release. The drop goes to the card under the
// pointer while the pointer is over the view.
TEST_F(ShelfViewTest, ADropGoesToTheCardUnderThePointerNotToALatePosition) {
    ShelfView view(nullptr);
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.resize(560, 236);
    view.move(0, 0);
    view.show();
    view.setMode(SG::Mode::destinations);
    view.setExpanded(true, false);
    const auto centre = [&](int card) {
        const DropZonesView* row = view.destinations();
        // The frames are in the row's coordinates, so the row's position turns a card's centre
        // into a point of the shelf.
        return row->pos() + row->cards()[std::size_t(card)].frame.center().toPoint();
    };
    const fs::path file = home / "notes.txt";
    test::writeFile(file, "notes");
    // The drag events keep only a pointer to this, so it has to outlive every event sent below.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    struct Case {
        const char* name;
        std::optional<QPoint> pointer;  // none: away from the view
        int reported, dropped;
    };
    // In the first case the last position reported is on card 4 while the pointer is over card 0,
    // and card 0 wins. In the second the pointer is off the view, so the reported card 3 is all
    // there is to go by.
    for (const Case& c : {Case{"pointer over the first card", centre(0), 4, 0},
                          Case{"pointer away from the view", std::nullopt, 3, 3}}) {
        SCOPED_TRACE(c.name);
        std::optional<int> zone;
        view.onDrop = [&](const std::vector<fs::path>&, std::optional<int> z) { zone = z; };
        QDragEnterEvent enter(centre(c.reported), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        ASSERT_TRUE(enter.isAccepted());
        // The pointer moves after the enter event and no drag move is sent, so the view's last
        // reported position is now out of date.
        QCursor::setPos(c.pointer ? view.mapToGlobal(*c.pointer) : view.mapToGlobal(QPoint(280, 600)));
        QDropEvent drop(QPointF(centre(c.reported)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        EXPECT_TRUE(drop.isAccepted());
        // The files are handed over some time after the drop event returns, so the zone is waited
        // for.
        ASSERT_TRUE(test::waitUntil([&] { return zone.has_value(); }));
        EXPECT_EQ(zone, c.dropped);
    }
    // The cursor position lasts beyond this test, so it is left outside the view for the tests
    // that follow.
    QCursor::setPos(view.mapToGlobal(QPoint(280, 600)));
}

TEST_F(ShelfViewTest, CompactViewShowsCountsAndArtworkOfTheCurrentTrackOnly) {
    CompactView compact;
    compact.resize(340, 32);
    compact.show();
    compact.setNotchWidth(185);
    // Each side of the notch is (340 - 185) / 2 = 77.5 wide, and the icon is centred in the left
    // one: 38.75 - 11 = 27.75. Its top is (32 - 22) / 2 = 5. The bars are centred in the right
    // side in the same way.
    EXPECT_EQ(compact.iconRect(), QRectF(27.75, 5, 22, 22));
    EXPECT_EQ(compact.bars()->geometry(), QRect(292, 10, 18, 12));
    for (const auto& [count, text] : {std::pair{1, "1 file"}, std::pair{2, "2 files"}, std::pair{12, "12 files"}}) {
        compact.setIdle(Idle::dropped(count));
        EXPECT_EQ(compact.label(), text);
        EXPECT_TRUE(compact.isLabelShown());
        EXPECT_FALSE(compact.bars()->isPulsing());
    }
    // Playing: the player's icon when there is nothing else; the bars pulse.
    CompactView fresh;
    fresh.resize(340, 20);
    fresh.show();
    // In a strip 20 high the icon is 11 across, half of its size at a height of 32.
    EXPECT_EQ(fresh.iconRect().size(), QSizeF(11, 11));
    players.track = song(QStringLiteral("One"));
    players.playerIcon = QImage(16, 16, QImage::Format_ARGB32);
    players.playerIcon.fill(Qt::green);
    fresh.setIdle(Idle::playing("One"));
    EXPECT_EQ(fresh.icon(), players.playerIcon);
    EXPECT_TRUE(fresh.bars()->isPulsing());
    fresh.setIdle(Idle::notch());
    EXPECT_FALSE(fresh.bars()->isPulsing());
    // Stopped bars stand at full height rather than wherever the pulse left them.
    EXPECT_EQ(fresh.bars()->barScale(0), 1);
    fresh.setIdle(Idle::playing("One"));
    EXPECT_TRUE(fresh.bars()->isPulsing());
    EXPECT_EQ(fresh.bars()->barScale(2), 0.25) << "from the beginning";

    // Artwork: asked once per track; an answer for the track before is dropped.
    players.holdArtwork = true;
    std::vector<QUrl> fetched;
    std::vector<std::function<void(std::optional<QByteArray>)>> fetches;
    // Keeps each fetch unanswered, so the test decides when an answer comes and can let the track
    // change first.
    CompactView::setFetcher([&](const QUrl& url, QObject*, std::function<void(std::optional<QByteArray>)> done) {
        fetched.push_back(url);
        fetches.push_back(std::move(done));
    });
    NowPlaying::Track first = song(QStringLiteral("One"));
    first.artworkURL = QStringLiteral("https://images.example/one.jpg");
    fresh.load(first);
    // The second load has the same key as the first, made of player, title and artist, so it
    // neither asks the player nor fetches again.
    fresh.load(first);
    EXPECT_EQ(players.artworkCalls, 1);
    EXPECT_EQ(fetched, std::vector{QUrl(QStringLiteral("https://images.example/one.jpg"))});
    EXPECT_EQ(fresh.artworkKey(), QStringLiteral("Spotify|One|Artist"));
    fresh.load(song(QStringLiteral("Two")));
    EXPECT_EQ(players.artworkCalls, 2);
    EXPECT_EQ(fetched.size(), 1u) << "no address, no fetch";
    fetches[0](colourPng(Qt::red));  // the first track's answer, late
    // The wait and the event round give a wrong answer every chance to arrive. Without them the
    // unchanged icon would prove nothing.
    ASSERT_TRUE(FileWork::waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh.icon(), players.playerIcon) << "a stale answer is dropped";
    // Index 1 is the request for the second track; index 0 belongs to the first.
    players.heldArtwork[1](QByteArray("not a picture"));
    ASSERT_TRUE(FileWork::waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh.icon(), players.playerIcon) << "undecodable bytes leave the icon";
    // The same request is answered again, this time with a real picture, so the failed decoding
    // must not have closed it.
    players.heldArtwork[1](colourPng(Qt::blue, {30, 30}));
    ASSERT_TRUE(test::waitUntil([&] { return fresh.icon().size() == QSize(30, 30); }));
    // Near the bottom, where the plain colour belongs. In a picture turned upside down the dark
    // stripe would be here.
    EXPECT_EQ(fresh.icon().pixelColor(15, 28), QColor(Qt::blue));
}

TEST_F(ShelfViewTest, FilesStripCellsWheelAndHover) {
    struct Size {
        int height, side, top;
    };
    library(41);
    FilesView files;
    files.resize(436, 124);
    files.show();
    files.reload();
    ASSERT_TRUE(listed(files));
    EXPECT_EQ(files.cells().size(), 40u) << "forty of forty-one";
    EXPECT_FALSE(files.emptyLabel()->isVisible());
    for (const Size& s : {Size{124, 112, 6}, Size{100, 100, 0}}) {
        files.resize(436, s.height);
        // Cells are square, at most 112, and centred: a height of 124 leaves (124 - 112) / 2 = 6
        // above, while 100 is filled completely. The second cell starts one side and a gap of 10
        // from the left.
        EXPECT_EQ(files.cells()[1]->frame(), QRect(s.side + 10, s.top, s.side, s.side)) << s.height;
    }
    files.resize(436, 124);
    // The furthest the strip can scroll. Forty cells and 39 gaps make 4480 + 390 = 4870, less the
    // part in view.
    const int end = files.strip()->width() - files.scrollArea()->viewport()->width();
    EXPECT_EQ(files.strip()->width(), 40 * 112 + 39 * 10);
    const auto wheel = [&](int notches) {
        // A wheel notch is 120 units of angle. Positive turns go towards the start, so negative
        // ones move the strip on, here by 15 for each notch.
        QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&files, &event);
    };
    wheel(3);
    EXPECT_EQ(files.scrollX(), 0) << "towards the start at the start";
    wheel(-2);
    EXPECT_EQ(files.scrollX(), 30);
    wheel(-1000);
    EXPECT_EQ(files.scrollX(), end) << "at the far end";

    // A cell half scrolled out of sight: the pointer over its hidden part hovers nothing.
    files.scrollArea()->horizontalScrollBar()->setValue(56);
    // The strip is scrolled by half of a 112 wide cell, so this point lies at 20 - 56 = -36, left
    // of the view, although it is still inside the cell.
    const QPoint hiddenPart = files.cells()[0]->mapToGlobal(QPoint(20, 60));
    ASSERT_FALSE(files.rect().contains(files.mapFromGlobal(hiddenPart)));
    files.hoverPass(hiddenPart);
    EXPECT_TRUE(std::ranges::none_of(files.cells(), &FileCell::isHovering));
    files.hoverPass(files.cells()[1]->mapToGlobal(QPoint(50, 60)));
    EXPECT_TRUE(files.cells()[1]->isHovering());
    files.setLive(true);
    files.setLive(false);
    EXPECT_FALSE(files.cells()[1]->isHovering()) << "leaving un-hovers";

    files.reload();
    ASSERT_TRUE(listed(files));
    EXPECT_EQ(files.scrollX(), 0) << "a reload goes back to the start";

    // An empty library.
    for (const fs::path& file : fs::directory_iterator(Capture::libraryFolder())) fs::remove(file);
    files.reload();
    ASSERT_TRUE(listed(files));
    EXPECT_TRUE(files.cells().empty());
    EXPECT_EQ(files.emptyLabel()->text(), "Drop files here, or press Ctrl+V");
    // A label 16 high, centred in the 124 high view.
    EXPECT_EQ(files.emptyLabel()->geometry(), QRect(0, 62 - 8, 436, 16));
    EXPECT_EQ(files.strip()->width(), 436);
}

TEST_F(ShelfViewTest, FilesAreListedAwayFromTheMainThreadAndUnchangedCellsStay) {
    const std::vector<fs::path> shots = library(3);
    FilesView files;
    files.resize(436, 124);
    files.show();
    files.reload();
    EXPECT_TRUE(files.isListing()) << "the reload returns before the folder is read";
    EXPECT_TRUE(files.cells().empty());
    EXPECT_FALSE(files.emptyLabel()->isVisible()) << "no word of an empty library before it is read";
    ASSERT_TRUE(thumbnailsIn(files));
    ASSERT_EQ(files.cells().size(), 3u);
    std::map<fs::path, FileCell*> before;
    // Cells by path, kept to see which survive the reloads. These pointers are only compared,
    // never followed, because a replaced cell may be gone.
    for (FileCell* cell : files.cells()) before[cell->url()] = cell;

    // One picture drawn again and one new, the new one while the first
    // reload still lists: the second reload lists again after it.
    test::writeFile(shots[1], colourPng(QColor(20, 20, 20), {30, 20}).toStdString());
    files.reload();
    const fs::path added = Capture::libraryFolder() / "shot new.png";
    test::writeFile(added, colourPng(QColor(200, 200, 20)).toStdString());
    // Asked for while the listing before may have read the folder already. It must not be
    // swallowed by that listing, or the new file would stay out of the strip.
    files.reload();
    ASSERT_TRUE(listed(files));
    ASSERT_EQ(files.cells().size(), 4u);
    std::map<fs::path, FileCell*> after;
    for (FileCell* cell : files.cells()) after[cell->url()] = cell;
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(after.contains(added)) << "the file added while the first reload listed";
    for (const fs::path& kept : {shots[0], shots[2]}) {
        EXPECT_EQ(after[kept], before[kept]) << kept << ": an unchanged file keeps its cell";
        EXPECT_TRUE(after[kept]->hasThumbnail()) << kept;
    }
    EXPECT_NE(after[shots[1]], before[shots[1]]) << "a file drawn again gets a new cell and thumbnail";
}

TEST_F(ShelfViewTest, CellsOpenDragCopyRevealAndTrash) {
    const std::vector<fs::path> shots = library(2);
    // A FIFO and a folder never hold up the strip and get no thumbnail.
    const fs::path fifo = Capture::libraryFolder() / "pipe.png";
    // Opening a FIFO for reading waits for a writer, and none ever comes here. Code that opened it
    // to make a thumbnail would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(Capture::libraryFolder() / "album.png");
    FilesView files;
    files.resize(436, 124);
    files.show();
    std::vector<fs::path> opened;
    files.onOpen = [&](const fs::path& file) { opened.push_back(file); };
    files.reload();
    ASSERT_TRUE(listed(files));
    // Only the two real pictures can get a thumbnail, so the wait counts to two instead of asking
    // for one in every cell.
    ASSERT_TRUE(test::waitUntil([&] {
        return std::ranges::count_if(files.cells(), [](const FileCell* c) { return c->hasThumbnail(); }) == 2;
    }));
    // Once no file work is left, a missing thumbnail means there won't be one, rather than that it
    // is late.
    ASSERT_TRUE(FileWork::waitForDone(10000));
    for (FileCell* cell : files.cells()) {
        if (cell->url() == fifo || cell->url().filename() == "album.png") {
            EXPECT_FALSE(cell->hasThumbnail());
        }
    }
    // Looks the cell up afresh by path and gives null when there is none. After a rebuild this is
    // the way to ask, as an older pointer may no longer be good.
    const auto cellOf = [&](const fs::path& url) {
        for (FileCell* cell : files.cells())
            if (cell->url() == url) return cell;
        return static_cast<FileCell*>(nullptr);
    };
    FileCell* cell = cellOf(shots[0]);
    ASSERT_TRUE(cell);

    const auto mouse = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(30, 30), cell->mapToGlobal(QPointF(30, 30)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(cell, &event);
    };
    std::vector<QStringList> formats;
    std::vector<Qt::DropActions> actions;
    std::vector<QList<QUrl>> urls;
    // Stands in for running the drag, which would otherwise block until a drop. What the drag
    // carries is copied out during the call, so nothing relies on the drag object afterwards.
    FileCell::setDragRunner([&](QDrag* drag, Qt::DropActions offered) {
        formats.push_back(drag->mimeData()->formats());
        urls.push_back(drag->mimeData()->urls());
        actions.push_back(offered);
    });
    // A press and release opens; a press and any move drags instead.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(opened, std::vector{shots[0]});
    mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    // The move is at the very point of the press, so even a move of no distance makes it a drag
    // and the release no longer opens the file.
    mouse(QEvent::MouseMove, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_TRUE(formats[0].contains("text/uri-list"));
    EXPECT_TRUE(formats[0].contains("x-special/gnome-copied-files"));
    EXPECT_EQ(urls[0], QList{QUrl::fromLocalFile(QString::fromStdString(shots[0].string()))});
    EXPECT_EQ(actions[0], Qt::CopyAction);
    EXPECT_TRUE(fs::exists(shots[0])) << "a drag copies";

    // The action row: Copy, Edit, Show in Folder, Move to Trash.
    ASSERT_EQ(cell->buttons().size(), 4u);
    EXPECT_EQ(cell->buttons()[2]->accessibleName(), "Show in Folder");
    cell->buttons()[0]->click();
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasUrls());
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(Toast::current()->message(), "Copied");
    EXPECT_EQ(Toast::current()->detail(), QString::fromStdString(shots[0].filename().string()));
    // Edit goes through the same callback as a click on the cell, so the count of opened files
    // rises from one to two.
    cell->buttons()[1]->click();
    EXPECT_EQ(opened.size(), 2u);
    cell->buttons()[2]->click();
    EXPECT_EQ(workspace.revealed, std::vector{shots[0]});
    // Four cells and their gaps take 448 + 30 = 478 in a 436 wide view, which leaves just enough
    // room to scroll by 40. The return to 0 can then be seen after the rebuild.
    files.scrollArea()->horizontalScrollBar()->setValue(40);
    const std::size_t before = files.cells().size();
    // The file leaves the folder before the click returns, while its cell goes only with the next
    // listing. The cell pointer isn't used after this.
    cell->buttons()[3]->click();
    EXPECT_FALSE(fs::exists(shots[0]));
    ASSERT_TRUE(listed(files));
    EXPECT_FALSE(cellOf(shots[0])) << "the strip was rebuilt";
    EXPECT_EQ(files.cells().size(), before - 1);
    EXPECT_EQ(files.scrollX(), 0);
    ::unlink(fifo.c_str());
}

// Runs without the fixture, because it needs the real screen provider and its own stored settings
// in place of the fakes.
TEST(VirtualNotchSwitch, ThePrimaryScreenHasANotchUnlessTheStoredSwitchIsOff) {
    test::TempHome home;
    Defaults defaults(home / "defaults.json");
    Defaults::install(&defaults);
    struct Case {
        const char* what;
        QVariant stored;
        bool notched;
    };
    const std::vector<Case> cases = {
        {"absent", QVariant(), true},
        {"true", true, true},
        {"false", false, false},
        {"not a Boolean", QStringLiteral("no"), true},
    };
    for (const Case& c : cases) {
        // Only a stored Boolean false takes the notch away. No value, or one of another type such
        // as the text \"no\", leaves it on.
        ASSERT_TRUE(defaults.set(QStringLiteral("virtualNotch"), c.stored)) << c.what;
        LinuxScreens provider;
        const std::vector<ScreenInfo> all = provider.all();
        ASSERT_FALSE(all.empty()) << c.what;
        EXPECT_EQ(all.front().auxiliaryTopLeftArea.has_value(), c.notched) << c.what;
        EXPECT_EQ(all.front().safeAreaTop, c.notched ? 24 : 0) << c.what;
        // A shelf window on the screen rests on the notch: 185 x 24 on a bare screen.
        Screens::install(&provider);
        ShelfView view;
        view.resize(560, 236);
        view.show();
        EXPECT_EQ(view.restingRect().size(), c.notched ? QSizeF(185, 24) : QSizeF(185, 33)) << c.what;
        // The provider lives for one round of the loop, so it is taken out before it is destroyed.
        Screens::install(nullptr);
    }
    Defaults::install(nullptr);
}

}  // namespace
}  // namespace pelmar
