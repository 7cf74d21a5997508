/*
 * Checks that DockPresence counts claims and reports the regular policy while the count is above
 * zero, accessory otherwise. The count is shared by the whole process, so the fixture drains it
 * before and after each test.
 */
#include "shell/DockPresence.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

class DockPresenceTest : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
    static void drain() {
        while (DockPresence::claims() > 0)
            DockPresence::release();
    }
};

TEST_F(DockPresenceTest, RegularExactlyWhileAWindowHoldsAClaim) {
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::accessory);
    DockPresence::claim();  // settings
    DockPresence::claim();  // an editor
    EXPECT_EQ(DockPresence::claims(), 2);
    DockPresence::release();  // settings closes
    EXPECT_EQ(DockPresence::claims(), 1);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::regular);
    DockPresence::release();  // the editor too
    EXPECT_EQ(DockPresence::claims(), 0);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::accessory);
}

TEST_F(DockPresenceTest, ReleasingMoreThanClaimedStaysAtZero) {
    // Were the count to run down to -2 here, the claim below would only bring it to -1 and the
    // policy would stay accessory.
    DockPresence::release();
    DockPresence::release();
    EXPECT_EQ(DockPresence::claims(), 0);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::accessory);
    DockPresence::claim();
    EXPECT_EQ(DockPresence::claims(), 1) << "one claim after extra releases counts as one";
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::regular);
}

}  // namespace
