// The desktop drag watcher over a fake X: owner changes of the drag
// selection while the left button is down start drags; the release ends
// them 0.4 s later.
#include "platform/DragSelection.h"
#include "platform/GlobalInput.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/core/Delays.h"

#include <gtest/gtest.h>
#include <vector>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

class DragWatcherTest : public ::testing::Test {
protected:
    FakeGlobalInput input;
    FakeDragSelection selection;
    FakeDelays delays;
    DesktopDragWatcher watcher{input, selection, delays};
    int starts = 0, ends = 0;
    std::vector<bool> underway;  // what the watcher told, in order
    int readsWhenUnderway = -1;  // offers read when a drag was last told under way
    test::TempHome home;

    void SetUp() override {
        watcher.onDragStart = [this] { ++starts; };
        watcher.onDragEnd = [this] { ++ends; };
        watcher.onDragUnderway = [this](bool now) {
            underway.push_back(now);
            if (now) readsWhenUnderway = selection.reads;
        };
        watcher.start();
        fileDrag();
    }
    void fileDrag() {
        selection.offer = {{"text/uri-list"}, {{"text/uri-list", "file:///etc/hostname\r\n"}}, {}};
    }
    // A drag from another program: press, a new owner, its offer read.
    void drag(quint32 owner, quint32 time, bool ownedHere = false) {
        input.press(1, time);
        input.setOwner("XdndSelection", owner, time, ownedHere);
        QCoreApplication::processEvents();  // the offer comes queued
    }
};

TEST_F(DragWatcherTest, TwoDragsEachStartAndEndOnce) {
    EXPECT_FALSE(input.watchesButtons()) << "no button is read while no drag is under way";
    EXPECT_TRUE(input.watchesSelection("XdndSelection"));
    drag(0x600001, 100);
    EXPECT_TRUE(input.watchesButtons()) << "the release is watched from the drag's start";
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(selection.lastOwner, 0x600001u);
    EXPECT_EQ(selection.lastTime, 100u) << "read with the time the owner took it with";
    EXPECT_TRUE(watcher.isArmed());
    input.release(1, 300);
    EXPECT_FALSE(watcher.isArmed());
    EXPECT_FALSE(input.watchesButtons());
    delays.advance(399ms);
    EXPECT_EQ(ends, 0);
    delays.advance(1ms);
    EXPECT_EQ(ends, 1) << "0.4 s after the release";

    drag(0x600002, 500);
    input.release(1, 600);
    input.release(1, 700);  // a second release ends nothing more
    delays.advance(1s);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(watcher.changeCount(), 2);
}

TEST_F(DragWatcherTest, RefusedOwnAndButtonlessChangesAreNotAnnounced) {
    // Plain words are no drop.
    selection.offer = {{"UTF8_STRING"}, {{"UTF8_STRING", "just some words"}}, {}};
    drag(0x600003, 10);
    input.release(1, 20);
    // Out of one of our own windows: not even read.
    fileDrag();
    const int reads = selection.reads;
    drag(0x400005, 30, true);
    EXPECT_EQ(selection.reads, reads);
    input.release(1, 40);
    // A new owner with the button up is no drag.
    input.setOwner("XdndSelection", 0x600004, 50);
    QCoreApplication::processEvents();
    // A lone release.
    input.release(1, 60);
    delays.advance(2s);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(ends, 0);
}

TEST_F(DragWatcherTest, AnOfferArrivingAfterTheReleaseOrANewerDragIsDropped) {
    input.press(1, 10);
    input.setOwner("XdndSelection", 0x600006, 10);
    input.release(1, 20);  // over before its offer came
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 0);

    input.press(1, 30);
    input.setOwner("XdndSelection", 0x600007, 30);
    input.setOwner("XdndSelection", 0x600008, 31);  // a newer owner at once
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 1) << "only the newest drag is announced";
    input.release(1, 40);
    delays.advance(400ms);
    EXPECT_EQ(ends, 1);
}

TEST_F(DragWatcherTest, AReleaseBeforeTheWatchTookHoldEndsTheDrag) {
    drag(0x60000b, 10);
    EXPECT_EQ(starts, 1);
    // The button came up before the server had the release watch: no event,
    // only the buttons read for the watch tell.
    input.lift(1);
    input.answerButtonsHeld();
    EXPECT_FALSE(watcher.isArmed());
    delays.advance(400ms);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(input.watchesButtons());

    // Held when the buttons are read: the drag goes on until its release.
    drag(0x60000c, 20);
    input.answerButtonsHeld();
    EXPECT_TRUE(watcher.isArmed());
    input.release(1, 30);
    delays.advance(400ms);
    EXPECT_EQ(ends, 2);
}

TEST_F(DragWatcherTest, OtherButtonsDoNotCount) {
    input.press(3, 10);
    input.setOwner("XdndSelection", 0x600009, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 0);
    drag(0x60000a, 20);
    input.release(3, 30);
    EXPECT_TRUE(watcher.isArmed());
    input.release(1, 40);
    delays.advance(400ms);
    EXPECT_EQ(ends, 1);
}

TEST_F(DragWatcherTest, ADragIsUnderwayFromItsFirstOwnerToItsReleaseWhateverItCarries) {
    EXPECT_EQ(underway, std::vector<bool>{false}) << "quiet from the start";
    // No drag: a new owner with the button up, a lone release, another button.
    input.setOwner("XdndSelection", 0x600010, 5);
    QCoreApplication::processEvents();
    input.release(1, 6);
    input.press(3, 7);
    input.release(3, 8);
    EXPECT_EQ(underway, std::vector<bool>{false});

    drag(0x600011, 10);
    EXPECT_EQ(underway, (std::vector<bool>{false, true}));
    EXPECT_EQ(readsWhenUnderway, 0) << "told before the offer is read";
    input.setOwner("XdndSelection", 0x600012, 11);  // the same drag, a newer owner
    QCoreApplication::processEvents();
    input.release(1, 20);
    EXPECT_EQ(underway, (std::vector<bool>{false, true, false}));

    // Plain words, a drag out of our own window and one whose release came
    // before the watch took hold are drags all the same.
    selection.offer = {{"UTF8_STRING"}, {{"UTF8_STRING", "just some words"}}, {}};
    drag(0x600013, 30);
    input.release(1, 31);
    drag(0x400014, 40, true);
    input.release(1, 41);
    drag(0x600015, 50);
    input.lift(1);
    input.answerButtonsHeld();
    EXPECT_EQ(underway, (std::vector<bool>{false, true, false, true, false, true, false, true, false}));
}

TEST_F(DragWatcherTest, AnEndDueAfterTheNextDragBeganWaitsForItsRelease) {
    drag(0x600020, 10);
    input.release(1, 20);
    // The next drag begins before the first one's end is told; it carries
    // plain words and is never announced itself.
    selection.offer = {{"UTF8_STRING"}, {{"UTF8_STRING", "just some words"}}, {}};
    delays.advance(100ms);
    drag(0x600021, 30);
    delays.advance(2s);
    EXPECT_EQ(ends, 0) << "told while another drag is under way";
    input.release(1, 40);
    delays.advance(399ms);
    EXPECT_EQ(ends, 0);
    delays.advance(1ms);
    EXPECT_EQ(ends, 1) << "told 0.4 s after the release of the drag under way";
    drag(0x600022, 50);
    input.release(1, 60);
    delays.advance(1s);
    EXPECT_EQ(ends, 1) << "once";
    EXPECT_EQ(starts, 1);
}

TEST_F(DragWatcherTest, ADragCarryingMoreThanTheReaderTakesIsRefusedOnce) {
    int refused = 0;
    watcher.onTooLarge = [&] { ++refused; };
    // Past the bound in its list, whatever else it offers.
    selection.offer = {{"text/uri-list", "text/x-moz-url"},
                       {{"text/x-moz-url", "file:///etc/hostname"}},
                       {"text/uri-list"}};
    drag(0x600030, 10);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(starts, 0) << "nothing summoned for it";
    EXPECT_FALSE(watcher.isArmed());
    input.release(1, 20);
    delays.advance(1s);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace pelmar
