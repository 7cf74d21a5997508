// The watch bookkeeping every GlobalInput shares, through the fake.
#include "platform/GlobalInput.h"

#include <gtest/gtest.h>
#include <vector>

namespace pelmar {
namespace {

TEST(GlobalInputWatches, EachKindReachesItsOwnWatchesWhileTheirTokensLive) {
    FakeGlobalInput input;
    std::vector<PointerButton> buttons;
    std::vector<KeyDown> keys;
    std::vector<SelectionOwner> drags, clipboards;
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
    input.setOwner("PRIMARY", 0x400001, 17);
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
    GlobalInput::Token a, b;
    a = input.watchButtons([&](const PointerButton&) {
        ++first;
        b.reset();  // the next watch in line ends before its turn
        a.reset();  // and this one itself
    });
    b = input.watchButtons([&](const PointerButton&) { ++second; });
    input.press(1);
    input.press(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(input.watchesButtons());
}

TEST(GlobalInputWatches, ATokenOutlivingItsInputIsHarmless) {
    GlobalInput::Token token;
    {
        FakeGlobalInput input;
        token = input.watchKeys([](const KeyDown&) {});
    }
    token.reset();
}

}  // namespace
}  // namespace pelmar
