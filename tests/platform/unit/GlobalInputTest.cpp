// The watch bookkeeping every GlobalInput shares, through the fake.
#include "platform/GlobalInput.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace pelmar {
namespace {

TEST(GlobalInputWatches, EachKindReachesItsOwnWatchesWhileTheirTokensLive) {
    FakeGlobalInput input;
    std::vector<PointerButton> buttons;
    std::vector<KeyDown> keys;
    std::vector<SelectionOwner> drags, clipboards;
    // The tokens are kept in locals because resetting one ends its watch, as the second half of
    // the test checks.
    auto b = input.watchButtons([&](const PointerButton& e) { buttons.push_back(e); });
    auto k = input.watchKeys([&](const KeyDown& e) { keys.push_back(e); });
    auto d = input.watchSelectionOwner("XdndSelection", [&](const SelectionOwner& e) { drags.push_back(e); });
    auto c = input.watchSelectionOwner("CLIPBOARD", [&](const SelectionOwner& e) { clipboards.push_back(e); });
    EXPECT_TRUE(input.watchesButtons() && input.watchesKeys() && input.watchesSelection("XdndSelection"));
    EXPECT_FALSE(input.watchesSelection("PRIMARY"));

    input.press(3, 10);
    input.release(3, 12, true);
    input.key(38, 14);
    input.setOwner("XdndSelection", 0x400001, 16);
    // Nobody watches this selection, so the change must reach neither list, though the owner is
    // the same as in the line before.
    input.setOwner("PRIMARY", 0x400001, 17);
    // The third argument of release comes back as the last field; press was given none and reports
    // false.
    EXPECT_EQ(buttons, (std::vector<PointerButton>{{3, true, 10, false}, {3, false, 12, true}}));
    EXPECT_EQ(keys, (std::vector<KeyDown>{{38, 14}}));
    EXPECT_EQ(drags, (std::vector<SelectionOwner>{{"XdndSelection", 0x400001, 16, false}}));
    EXPECT_TRUE(clipboards.empty());

    b.reset();
    d.reset();
    EXPECT_FALSE(input.watchesButtons());
    EXPECT_FALSE(input.watchesSelection("XdndSelection"));
    EXPECT_TRUE(input.watchesSelection("CLIPBOARD"));
    input.press(1);
    input.setOwner("XdndSelection", 1);
    EXPECT_EQ(buttons.size(), 2u);
    EXPECT_EQ(drags.size(), 1u);
}

TEST(GlobalInputWatches, ACallbackMayEndAnyWatchDuringDelivery) {
    FakeGlobalInput input;
    int first = 0, second = 0;
    // Both tokens are declared ahead of the callbacks because the first callback captures them by
    // reference and resets them while the press is being delivered.
    GlobalInput::Token a, b;
    a = input.watchButtons([&](const PointerButton&) {
        ++first;
        b.reset();  // the next watch in line ends before its turn
        a.reset();  // and this one itself
    });
    b = input.watchButtons([&](const PointerButton&) { ++second; });
    // This press runs the first callback, which ends both watches, so the second callback misses
    // its turn and the next press finds nobody: first stays at 1, second at 0.
    input.press(1);
    input.press(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(input.watchesButtons());
}

// A panel opened by a click on our own window starts watching for outside
// presses while that click's press, read before the watch asked whether
// presses are over our windows, may still be on its way: told "not ours",
// it would close the panel at once.
TEST(GlobalInputWatches, AWatchForOwnWindowsSeesOnlyPressesReadAfterItsAsk) {
    FakeGlobalInput input;
    std::vector<std::string> calls;
    auto plain = input.watchButtons([&](const PointerButton& e) { calls.push_back(e.pressed ? "plain press" : "plain release"); });
    input.lag(true);  // the reader is behind the main thread
    // The last argument makes this a watch for own windows. Its ask stays pending while the lag is
    // on.
    auto first = input.watchButtons([&](const PointerButton& e) { calls.push_back(e.pressed ? "first press" : "first release"); }, true);
    input.press(1, 10);
    input.release(1, 11);
    // The press at 10 is held back from the first watch, but the release at 11 is not: the rule
    // covers presses alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"plain press", "plain release", "first release"}));

    calls.clear();
    // Ending the lag takes in the first watch's ask. Starting it again before the second watch is
    // made leaves the second's ask pending, so one press can tell the two apart.
    input.lag(false);
    input.lag(true);
    auto second = input.watchButtons([&](const PointerButton& e) { calls.push_back(e.pressed ? "second press" : "second release"); }, true);
    input.press(1, 12);  // read with the first watch's ask taken in, not yet the second's
    EXPECT_EQ(calls, (std::vector<std::string>{"plain press", "first press"}));

    calls.clear();
    // The second watch's ask is still pending here, yet it gets the release. Once the lag ends,
    // the press at 14 reaches the three watches in the order they were made.
    input.release(1, 13);
    input.lag(false);
    input.press(1, 14);
    EXPECT_EQ(calls, (std::vector<std::string>{"plain release", "first release", "second release", "plain press",
                                               "first press", "second press"}));
}

TEST(GlobalInputWatches, AReleaseWatchCallsOnceAtTheReleaseOrWhenTheButtonIsFoundUp) {
    FakeGlobalInput input;
    int left = 0, right = 0;
    input.press(1);
    input.press(3);
    GlobalInput::Token a = input.watchRelease(1, [&] { ++left; });
    GlobalInput::Token b = input.watchRelease(3, [&] { ++right; });
    // A release watch counts as a button watch for as long as it waits.
    EXPECT_TRUE(input.watchesButtons());
    EXPECT_EQ(input.buttonAsks(), 2u) << "each watch asks for the buttons held";
    // An answer that finds the buttons down must leave both watches waiting, and so must the
    // release of button 2, which neither asked about.
    input.answerButtonsHeld();  // both still held
    input.release(2);
    EXPECT_EQ(left + right, 0);
    // The first release calls the watch and ends it, so the second release finds nothing to call.
    input.release(1);
    input.release(1);
    EXPECT_EQ(left, 1) << "once";
    // Lifting the button sends no release to the watch, so it takes the answer to the ask to tell
    // it that the button is up.
    input.lift(3);  // up before the server read the buttons
    input.answerButtonsHeld();
    EXPECT_EQ(right, 1);
    EXPECT_FALSE(input.watchesButtons()) << "a watch that called has ended";

    // An answer to an earlier ask says nothing of a later watch.
    int early = 0, late = 0;
    input.press(1);
    GlobalInput::Token c = input.watchRelease(1, [&] { ++early; });
    input.lift(1);
    // The count of asks also serves as the number of the latest one, here the ask made for the
    // early watch.
    const quint64 asked = input.buttonAsks();
    input.press(1);
    GlobalInput::Token d = input.watchRelease(1, [&] { ++late; });
    input.lift(1);
    // The button is up by now, but the answer belongs to the older ask. It ends the early watch
    // and leaves the late one waiting, although both are for button 1.
    input.answerButtonsHeld(asked);
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 0);
    EXPECT_TRUE(input.watchesButtons());
    d.reset();
    EXPECT_FALSE(input.watchesButtons());
    input.answerButtonsHeld();
    EXPECT_EQ(late, 0) << "an ended watch is not called";
}

TEST(GlobalInputWatches, OwnerChangesCarryTheButtonsHeld) {
    FakeGlobalInput input;
    std::vector<quint32> held;
    auto d = input.watchSelectionOwner("XdndSelection", [&](const SelectionOwner& e) { held.push_back(e.buttons); });
    input.setOwner("XdndSelection", 7);
    input.press(1);
    input.press(3);
    input.setOwner("XdndSelection", 8);
    // Button n is bit n - 1, so buttons 1 and 3 give 0b101. The first change came before either
    // press and carries 0.
    EXPECT_EQ(held, (std::vector<quint32>{0u, 0b101u}));
}

TEST(GlobalInputWatches, TheNextMotionWakesOnceOnTheMainThreadUnlessItsTokenEnded) {
    FakeGlobalInput input;
    std::vector<std::string> calls;
    const std::thread::id main = std::this_thread::get_id();
    auto once = input.watchNextMotion([&] { calls.push_back(std::this_thread::get_id() == main ? "main" : "other"); });
    auto ended = input.watchNextMotion([&] { calls.push_back("ended"); });
    ended.reset();
    // Joining at once puts this motion before the next one. The callback runs later on the main
    // thread, so the list needs no lock.
    std::thread([&] { input.move(); }).join();  // the reader's thread counts it
    // A second motion before the events are processed must not queue a second call.
    input.move();
    EXPECT_TRUE(calls.empty()) << "told through the main thread's events";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, std::vector<std::string>{"main"});
    input.move();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.size(), 1u) << "once";
}

TEST(GlobalInputWatches, ATokenOutlivingItsInputIsHarmless) {
    GlobalInput::Token token;
    {
        // The inner scope destroys the input first, so the reset below runs with nothing left to
        // end the watch in.
        FakeGlobalInput input;
        token = input.watchKeys([](const KeyDown&) {});
    }
    token.reset();
}

}  // namespace
}  // namespace pelmar
