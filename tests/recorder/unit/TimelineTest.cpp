// The take's output timeline: pauses dropped and closed up, output times.
#include "recorder/RecorderFakes.h"
#include "recorder/core/PauseTimeline.h"

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

using namespace std::chrono_literals;

TEST(PauseTimeline, RetimesAroundPauses) {
    PauseTimeline t{at(100), {}};
    t.pause(at(105));
    t.resume(at(107));
    const struct {
        double source;
        std::optional<double> output;  // nothing: dropped
    } kRetimeCases[] = {
        {99.9, std::nullopt},  // before the origin
        {104, 4},
        {105, std::nullopt},   // a pause's start is dropped
        {106, std::nullopt},
        {107, 5},              // its end is kept
        {108, 6},
    };
    for (const auto& c : kRetimeCases) {
        const auto out = t.retime(at(c.source));
        ASSERT_EQ(out.has_value(), c.output.has_value()) << c.source;
        if (out) {
            EXPECT_NEAR(seconds(*out), *c.output, 1e-9) << c.source;
        }
    }
}

TEST(PauseTimeline, OpenPauseStandsStill) {
    PauseTimeline t{at(100), {}};
    t.pause(at(105));
    t.pause(at(106));  // a second pause while one is open does nothing
    EXPECT_EQ(t.pauses.size(), 1u);
    EXPECT_FALSE(t.retime(at(110)));
    EXPECT_NEAR(seconds(t.outputTime(at(106))), 5, 1e-9);
    EXPECT_NEAR(seconds(t.outputTime(at(200))), 5, 1e-9);
    // A resume before the pause's start closes it at its start.
    t.resume(at(104));
    EXPECT_EQ(t.pauses.back().end, at(105));
    t.resume(at(300));  // no pause open: nothing
    EXPECT_EQ(t.pauses.back().end, at(105));
}

TEST(PauseTimeline, TwoPausesAddUp) {
    PauseTimeline t{at(100), {}};
    t.pause(at(102));
    t.resume(at(104));
    t.pause(at(110));
    t.resume(at(113));
    EXPECT_NEAR(seconds(t.outputTime(at(120))), 15, 1e-9);
    EXPECT_EQ(t.outputTime(at(50)), MediaTime{});  // never negative
}

TEST(SharedTimeline, ShareOneTimeline) {
    SharedTimeline shared(at(10));
    shared.pause(at(11));
    EXPECT_TRUE(shared.snapshot().isPaused());
    shared.resume(at(12));
    EXPECT_NEAR(seconds(*shared.retime(at(13))), 2, 1e-9);
}

}  // namespace
}  // namespace pelmar::test
