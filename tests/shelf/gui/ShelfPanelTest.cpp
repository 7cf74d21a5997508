// The shelf window and its controller offscreen, with the delays, the
// desktop's buttons, the hot keys, the screens and the pointer made up: the
// frames as the view's state changes, the shrink and what postpones it, the
// hover confirmation, the drag latch, and the controller's builds and drags.
#include "design/core/Typeface.h"
#include "platform/DragSelection.h"
#include "platform/GlobalInput.h"
#include "platform/HotKeys.h"
#include "platform/Screens.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/FileWork.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/FilesView.h"
#include "shelf/ShelfController.h"
#include "shelf/ShelfPanel.h"
#include "shelf/ShelfView.h"
#include "shelf/core/Delays.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;
using Mode = ShelfView::Mode;

// Tests the shelf's window, its controller and the wiring to the desktop's drag watcher, with
// fakes for time, input, keys and screens. Nearly everything is a matter of order and delay, so
// tests advance the clock to just before a deadline, check, then add the last millisecond. Frames
// come in two systems: screenFrame() counts y up from the bottom of the screen, while geometry()
// and the pointer count down from the top. The fixture installs its fakes before a panel or
// controller is made, and a test hands the panel its own pointer in place of the real one.
class ShelfPanelTest : public ::testing::Test {
protected:
    test::TempHome home;
    FakeDelays delays;
    FakeGlobalInput input;
    FakeHotKeys keys;
    FakeScreens screens;
    // Starts far from the tab at the top edge and with no button down, so a new panel is neither
    // hovered nor kept from shrinking.
    PointerState pointer{QPoint(100, 500), false, QPoint(100, 500)};

    void SetUp() override {
        Typeface::registerFonts();
        Delays::install(&delays);
        GlobalInput::install(&input);
        HotKeys::install(&keys);
        setScreen(1920, true);
        Screens::install(&screens);
    }
    // Removes the fakes in the reverse order of their installation. A panel or controller made by
    // a test is a local there and is already gone by now.
    void TearDown() override {
        Screens::install(nullptr);
        HotKeys::install(nullptr);
        GlobalInput::install(nullptr);
        Delays::install(nullptr);
    }
    // The primary screen, `width` wide and 1080 high, with or without the
    // virtual notch.
    void setScreen(int width, bool notch) {
        ScreenInfo s;
        s.name = QGuiApplication::primaryScreen()->name();
        s.geometry = s.availableGeometry = QRect(0, 0, width, 1080);
        // Replaces the whole list, so calling this again also drops an earlier notch and any other
        // screen that was added.
        screens.screens = {s};
        if (notch) Screens::addVirtualNotch(screens.screens, s.name);
    }
    std::unique_ptr<ShelfPanel> makePanel() {
        auto host = ShelfController::hostScreen();
        EXPECT_TRUE(host);
        auto panel = std::make_unique<ShelfPanel>(*host);
        // Reads the fixture's field anew on each call, so a test moves the pointer simply by
        // writing to it. Set before show(), so the panel is not shown while it still uses the real
        // cursor.
        panel->pointer = [this] { return pointer; };
        panel->show();
        panel->fitFrameNow();
        return panel;
    }
    // Moves the pointer and tells the panel at once. A test that writes only the field leaves it
    // to the panel to find out for itself.
    void setPointer(ShelfPanel& panel, QPoint global) {
        pointer.position = global;
        panel.pointerMoved();
    }
    // Centred at the top with y counted upwards: 1080 - 24 = 1056, and (1920 - 185) / 2 = 867.5
    // with the half dropped.
    static QRectF rest() { return {867, 1056, 185, 24}; }
    // Centred in the same way: (1920 - 560) / 2 = 680, and 1080 - 236 = 844.
    static QRectF open() { return {680, 844, 560, 236}; }
};

TEST_F(ShelfPanelTest, GrowsAtOnceAndShrinksOnlyLater) {
    auto panel = makePanel();
    EXPECT_EQ(panel->screenFrame(), rest());
    EXPECT_EQ(panel->geometry(), QRect(867, 0, 185, 24)) << "on the screen's top edge, Qt's y down";
    panel->setDragging(true);
    EXPECT_EQ(panel->screenFrame(), open()) << "grown at once for the drop";
    EXPECT_TRUE(panel->shelf()->dropGenerously);
    panel->setDragging(false);
    EXPECT_EQ(panel->screenFrame(), open()) << "no shrink inside the sync";
    // 799 ms and then 1 ms more fix the delay at exactly 800 ms.
    delays.advance(799ms);
    EXPECT_EQ(panel->screenFrame(), open());
    delays.advance(1ms);
    EXPECT_EQ(panel->screenFrame(), rest()) << "0.8 s later";
}

TEST_F(ShelfPanelTest, AHeldButtonPostponesTheShrink) {
    auto panel = makePanel();
    panel->setDragging(true);
    pointer.buttonsDown = true;
    panel->setDragging(false);
    // Enough time for four shrinks in a row; each time the held button must put it off, not cancel
    // it.
    delays.advance(800ms * 4);
    EXPECT_EQ(panel->screenFrame(), open()) << "never while a button is held";
    EXPECT_TRUE(panel->shrinkPending());
    pointer.buttonsDown = false;
    // A whole further delay, because the shrink is only looked at again when its next turn is due.
    delays.advance(800ms);
    EXPECT_EQ(panel->screenFrame(), rest());
}

TEST_F(ShelfPanelTest, TheIdleStripAndTheOpenCardAreSettledFrames) {
    auto panel = makePanel();
    panel->shelf()->setIdle(ShelfView::Idle::playing(QStringLiteral("A song")));
    // The strip is wider than the bare tab but just as high: (1920 - 340) / 2 = 790.
    EXPECT_EQ(panel->screenFrame(), QRectF(790, 1056, 340, 24)) << "the strip grows at once";
    panel->shelf()->setExpanded(true, false);
    EXPECT_EQ(panel->screenFrame(), open());
    EXPECT_FALSE(panel->shrinkPending()) << "open is where it settles";
    panel->shelf()->setExpanded(false, false);
    delays.advance(800ms);
    // The window returns to the strip and not to the bare tab, because the song is still set as
    // the idle content.
    EXPECT_EQ(panel->screenFrame(), QRectF(790, 1056, 340, 24));
}

TEST_F(ShelfPanelTest, ALeftButtonDragAnywhereGrowsTheWindowAndItsReleaseEndsTheDrag) {
    auto panel = makePanel();
    int finished = 0;
    panel->onDragFinished = [&] { ++finished; };
    input.press(1);
    EXPECT_TRUE(panel->isPolling()) << "polls while a button is held";
    EXPECT_FALSE(panel->dragging()) << "a press alone is no drag";
    // Only the field changes and pointerMoved() is not called, so the polling started by the press
    // must notice the movement.
    pointer.position += QPoint(5, 0);
    // Polling runs in real time, so the fake delays can't bring this about. The result of the wait
    // is checked by the next line.
    test::waitUntil([&] { return panel->dragging(); }, 2s);
    EXPECT_TRUE(panel->dragging()) << "the first movement with the button down";
    EXPECT_EQ(panel->screenFrame(), open());
    input.release(1);
    EXPECT_TRUE(panel->dragging());
    delays.advance(299ms);
    EXPECT_EQ(finished, 0);
    delays.advance(1ms);
    EXPECT_FALSE(panel->dragging()) << "0.3 s after the release";
    EXPECT_EQ(finished, 1);
    // XdndSelection is the X11 selection that a drag source owns for the length of its drag. A new
    // owner is enough to count as a drag, without a press or a movement.
    input.setOwner(QStringLiteral("XdndSelection"), 42);
    EXPECT_TRUE(panel->dragging()) << "a new drag source";
}

TEST_F(ShelfPanelTest, HoverIsConfirmedAfterADelayAndAQuickCrossingOpensNothing) {
    auto panel = makePanel();
    std::vector<bool> reports;
    panel->onHoverChanged = [&](bool inside) { reports.push_back(inside); };
    const QPoint tab(960, 12), away(960, 300);
    setPointer(*panel, tab);
    delays.advance(100ms);
    setPointer(*panel, away);
    // Long enough for both confirmations, 0.22 s for an arrival and 0.15 s for a leave, to have
    // run out.
    delays.advance(500ms);
    // A leave may be told (it closes nothing); an arrival may not.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), true), 0) << "crossed in 0.1 s";
    reports.clear();
    setPointer(*panel, tab);
    delays.advance(219ms);
    EXPECT_TRUE(reports.empty());
    delays.advance(1ms);
    EXPECT_EQ(reports, std::vector<bool>{true}) << "0.22 s in";
    panel->shelf()->setExpanded(true, false);
    // Open: 40 points around the card still count.
    const QRectF card = panel->shelf()->currentPath().boundingRect().translated(panel->geometry().topLeft());
    // 38 out on both axes is about 54 away from the corner in a straight line, yet it still
    // counts: the margin of 40 applies to each axis separately.
    setPointer(*panel, QPoint(int(card.right()) + 38, int(card.bottom()) + 38));
    delays.advance(500ms);
    EXPECT_EQ(reports.size(), 1u);
    // Now 45 to the right, past the margin, at the height of the card's middle.
    setPointer(*panel, QPoint(int(card.right()) + 45, int(card.center().y())));
    delays.advance(149ms);
    EXPECT_EQ(reports.size(), 1u);
    delays.advance(1ms);
    EXPECT_EQ(reports, (std::vector<bool>{true, false})) << "0.15 s out";
}

TEST_F(ShelfPanelTest, TheLatchLastsTwentySecondsFromTheLastUpdate) {
    auto panel = makePanel();
    ShelfView* view = panel->shelf();
    view->latchDrag();
    delays.advance(15s);
    view->latchDrag();  // a drag update renews it
    // That makes 34 s since the first latch but 19 s since the second, so only a renewed latch can
    // still hold.
    delays.advance(19s);
    EXPECT_TRUE(view->isDragLatched);
    delays.advance(1s);
    EXPECT_FALSE(view->isDragLatched);
}

TEST_F(ShelfPanelTest, ControllerAbsentWithoutANotch) {
    setScreen(1920, false);
    // Without a notch there is nowhere to put the shelf, and make() returns null, which a caller
    // has to expect.
    EXPECT_EQ(ShelfController::make(), nullptr);
}

TEST_F(ShelfPanelTest, ControllerRebuildsOnlyWhenTheNotchMoves) {
    auto shelf = ShelfController::make();
    ASSERT_TRUE(shelf);
    EXPECT_EQ(shelf->builds(), 1);
    EXPECT_EQ(shelf->panel()->screenFrame(), rest());
    shelf->screensChanged();
    EXPECT_EQ(shelf->builds(), 1) << "nothing moved";
    ScreenInfo other;
    other.name = QStringLiteral("HDMI-9");
    other.geometry = other.availableGeometry = QRect(1920, 0, 1280, 1024);
    screens.screens.push_back(other);
    shelf->screensChanged();
    EXPECT_EQ(shelf->builds(), 1) << "another screen came";
    // This also removes the second screen from the list, but it is the changed place of the notch
    // that calls for a new window.
    setScreen(2560, true);
    shelf->screensChanged();
    EXPECT_EQ(shelf->builds(), 2) << "the notch moved";
    // On the wider screen (2560 - 185) / 2 = 1187.5, again with the half dropped.
    EXPECT_EQ(shelf->panel()->screenFrame(), QRectF(1187, 1056, 185, 24));
    setScreen(2560, false);
    shelf->screensChanged();
    EXPECT_FALSE(shelf->hasPanel()) << "the notch went: drags use the tile";
    shelf->presentForDrag();  // harmless without a window
    shelf->endDrag();
    setScreen(2560, true);
    shelf->screensChanged();
    EXPECT_TRUE(shelf->hasPanel());
    // The frame is the same as that of the second build, but that window was given up in between,
    // so a third has to be made.
    EXPECT_EQ(shelf->builds(), 3);
}

TEST_F(ShelfPanelTest, ControllerListsTheFilesOnlyWhileTheCardIsOpen) {
    const std::filesystem::path folder = Capture::libraryFolder();
    std::filesystem::create_directories(folder);
    test::writeFile(folder / "first.txt", "one");
    auto shelf = ShelfController::make();
    ASSERT_TRUE(shelf);
    const FilesView* files = shelf->panel()->shelf()->files();
    shelf->reloadFiles();  // a capture while the card is closed
    EXPECT_FALSE(files->isListing()) << "nothing read for a closed card";
    EXPECT_TRUE(files->cells().empty());
    // Presenting for a drag opens the card, and this alone must start the listing that
    // reloadFiles() skipped while it was closed.
    shelf->presentForDrag();
    EXPECT_TRUE(test::waitUntil([&] { return files->cells().size() == 1u; })) << "opening lists the files";
    test::writeFile(folder / "second.txt", "two");
    shelf->reloadFiles();
    EXPECT_TRUE(test::waitUntil([&] { return files->cells().size() == 2u; })) << "open: a new file shows at once";
    // Lets the listing and its queued results finish while the controller and the temporary home
    // still exist.
    ASSERT_TRUE(FileWork::waitForDone(60000));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

TEST_F(ShelfPanelTest, PresentingTwiceChangesNothingAndEndDragClosesUnderThePointer) {
    auto shelf = ShelfController::make();
    ASSERT_TRUE(shelf);
    shelf->panel()->pointer = [this] { return pointer; };
    ShelfView* view = shelf->panel()->shelf();
    shelf->presentForDrag();
    EXPECT_TRUE(shelf->isExpanded());
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(view->mode(), Mode::destinations);
    EXPECT_TRUE(shelf->panel()->dragging());
    EXPECT_EQ(shelf->panel()->screenFrame(), open());
    EXPECT_TRUE(keys.isGrabbed({Qt::Key_V, Qt::ControlModifier})) << "open: Ctrl+V is the shelf's";
    const QRectF frame = shelf->panel()->screenFrame();
    shelf->presentForDrag();
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(view->mode(), Mode::destinations);
    EXPECT_EQ(shelf->panel()->screenFrame(), frame);
    // The second call must not grab the key again; a doubled grab would need a second release to
    // give it back.
    EXPECT_EQ(keys.grabbed.size(), 1u);
    EXPECT_EQ(shelf->builds(), 1);
    // The pointer rests on the open card while the drag ends.
    pointer.position = QPoint(960, 100);
    shelf->panel()->pointerMoved();
    // Puts the view in the state of a drag in full swing, so that endDrag() has both the latch and
    // the active flag to deal with.
    view->latchDrag();
    view->isDragActive = true;
    shelf->endDrag();
    EXPECT_FALSE(shelf->isExpanded());
    EXPECT_FALSE(view->isExpanded()) << "closed although the pointer is over it";
    EXPECT_FALSE(view->isDragLatched);
    EXPECT_EQ(view->mode(), Mode::tabs);
    EXPECT_FALSE(keys.isGrabbed({Qt::Key_V, Qt::ControlModifier})) << "closed: the focused program gets Ctrl+V";
    delays.advance(800ms);
    EXPECT_EQ(shelf->panel()->screenFrame(), rest());
}

TEST_F(ShelfPanelTest, TearingDownGivesCtrlVBack) {
    auto shelf = ShelfController::make();
    ASSERT_TRUE(shelf);
    shelf->presentForDrag();
    ASSERT_TRUE(keys.isGrabbed({Qt::Key_V, Qt::ControlModifier}));
    setScreen(2560, true);
    shelf->screensChanged();  // the old window is torn down, its view kept until later
    EXPECT_FALSE(keys.isGrabbed({Qt::Key_V, Qt::ControlModifier}));
}

// The shelf wired to the desktop's drag watcher as the application wires
// them, every event of the desktop made up, and each delivered as late as a
// busy machine may deliver it.
class ShelfDragTest : public ShelfPanelTest {
protected:
    FakeDragSelection selection;
    std::unique_ptr<ShelfController> shelf;
    std::unique_ptr<DesktopDragWatcher> watcher;
    // Goes up by 100 with each press and release, so the events carry distinct, rising times and
    // can be put in order.
    quint32 now = 1000;  // the server's time

    void SetUp() override {
        ShelfPanelTest::SetUp();
        // A drag of one file in the form that programs send: a list of URLs, each line ended by a
        // carriage return and a line feed.
        selection.offer = {{"text/uri-list"}, {{"text/uri-list", "file:///etc/hostname\r\n"}}, {}};
        shelf = ShelfController::make();
        ASSERT_TRUE(shelf);
        shelf->panel()->pointer = [this] { return pointer; };
        // Shares the clock with the shelf, so one advance() brings the notices of both sides due.
        watcher = std::make_unique<DesktopDragWatcher>(input, selection, delays);
        watcher->onDragStart = [this] { shelf->presentForDrag(); };
        watcher->onDragEnd = [this] { shelf->endDrag(); };
        watcher->start();
    }
    void TearDown() override {
        // The watcher goes first because its callbacks use the shelf; then the shelf goes, and
        // only after that does the base class remove the fakes.
        watcher.reset();
        shelf.reset();
        ShelfPanelTest::TearDown();
    }
    ShelfView* view() const { return shelf->panel()->shelf(); }
    // An open card is not enough, since it may be showing its tabs; the drop cards are there only
    // in this mode.
    bool showsCards() const { return view()->isExpanded() && view()->mode() == Mode::destinations; }
    // Another program's file drag begins: the press, then its source takes the selection.
    void press() {
        // The button's state and the input events are separate fakes, and both must tell the same
        // story, as they would on a real desktop.
        pointer.buttonsDown = true;
        input.press(1, now);
        // The owner's number includes the time, so each drag appears to come from a new source and
        // is not taken for the last one going on.
        input.setOwner(QStringLiteral("XdndSelection"), 0x600000 + now, now);
        now += 100;
    }
    void release() {
        pointer.buttonsDown = false;
        input.release(1, now);
        now += 100;
    }
    void moveTo(QPoint global) {
        setPointer(*shelf->panel(), global);
        // Longer than either hover delay, 0.22 s in and 0.15 s out, so the panel has made up its
        // mind when this returns.
        delays.advance(400ms);  // past the hover checks
    }
};

TEST_F(ShelfDragTest, TheEndOfADragThatComesAfterTheNextOneBeganLeavesItsCards) {
    struct Case {
        const char* what;
        bool offerLate;  // the second drag's offer comes after the first drag's end notices
    };
    // Both cases run on the same shelf, so the first must end fully closed or the second begins
    // from a wrong state.
    for (const Case c : {Case{"offer at once", false}, Case{"offer late", true}}) {
        SCOPED_TRACE(c.what);
        press();
        // The offer is answered through the event loop, so the cards can't open before it has run.
        QCoreApplication::processEvents();  // the offer
        ASSERT_TRUE(showsCards()) << "the first drag opens the cards";
        moveTo(QPoint(960, 100));  // over the cards
        release();
        // The next drag begins before the first one's end notices come.
        selection.holding = c.offerLate;
        // Only a third of the 0.3 s after which a release ends a drag, so the first drag's end is
        // still to come when the next press happens.
        delays.advance(100ms);
        press();
        QCoreApplication::processEvents();
        delays.advance(1s);  // every notice of the first drag is due
        EXPECT_TRUE(showsCards()) << "the drag under way lost its cards";
        EXPECT_TRUE(shelf->panel()->dragging());
        EXPECT_EQ(shelf->panel()->screenFrame(), open());
        // From here answers are no longer held back; the one kept from the second drag, if there
        // is one, is given by the next line.
        selection.holding = false;
        selection.answerHeld();
        // The pointer leaves the card, crosses the tab and comes back.
        moveTo(QPoint(960, 600));
        moveTo(QPoint(960, 12));
        moveTo(QPoint(960, 100));
        EXPECT_TRUE(showsCards()) << "leaving and coming back closes nothing while the drag goes on";
        release();
        delays.advance(299ms);
        EXPECT_TRUE(view()->isExpanded()) << "a drag ends 0.3 s after its release";
        // Together 400 ms after the release, which leaves some room past the 300 ms at which the
        // drag ends.
        delays.advance(101ms);
        EXPECT_FALSE(view()->isExpanded()) << "the second drag's release ends both";
        EXPECT_FALSE(shelf->panel()->dragging());
        EXPECT_EQ(view()->mode(), Mode::tabs);
        // Moves the pointer off, so that hovering can't hold the window open while the 0.8 s to
        // its shrink run out.
        moveTo(QPoint(960, 600));
        delays.advance(1s);
        EXPECT_EQ(shelf->panel()->screenFrame(), rest());
    }
}

}  // namespace
}  // namespace pelmar
