#include "shell/core/Launch.h"

#include <gtest/gtest.h>

using pelmar::LaunchMode;
using pelmar::LaunchPlan;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    LaunchPlan expected;
};

const Case kCases[] = {
    {"nothing", {"pelmar"}, {LaunchMode::menuBar, {}}},
    {"selftestLast", {"pelmar", "--selftest"}, {LaunchMode::selfTest, {}}},
    {"selftestPreview", {"pelmar", "--selftest", "/tmp/p.png"}, {LaunchMode::selfTest, {"/tmp/p.png"}}},
    {"dragCycle", {"pelmar", "--drag-cycle"}, {LaunchMode::dragCycle, {}}},
    {"overlayCycle", {"pelmar", "--overlay-cycle"}, {LaunchMode::overlayCycle, {}}},
    {"stitch", {"pelmar", "--stitch-test"}, {LaunchMode::stitchTest, {}}},
    {"mediaEmpty", {"pelmar", "--media-test"}, {LaunchMode::mediaTest, {}}},
    {"mediaRest", {"pelmar", "--media-test", "a.mp4", "dir/"}, {LaunchMode::mediaTest, {"a.mp4", "dir/"}}},
    {"demoTwo", {"pelmar", "--demo-frames", "out", "shot.png"}, {LaunchMode::demoFrames, {"out", "shot.png"}}},
    {"demoOneSkipped", {"pelmar", "--demo-frames", "out"}, {LaunchMode::menuBar, {}}},
    {"snapshot", {"pelmar", "--snapshot", "dir"}, {LaunchMode::snapshot, {"dir"}}},
    {"snapshotLastSkipped", {"pelmar", "--snapshot"}, {LaunchMode::menuBar, {}}},
    {"dmg", {"pelmar", "--export-dmg-background", "bg.png"}, {LaunchMode::exportDmgBackground, {"bg.png"}}},
    {"icon", {"pelmar", "--export-icon", "icon.png"}, {LaunchMode::exportIcon, {"icon.png"}}},
    {"iconLastSkipped", {"pelmar", "--export-icon"}, {LaunchMode::menuBar, {}}},
    {"mcp", {"pelmar", "--mcp"}, {LaunchMode::mcp, {}}},
    {"stitchBeforeMcp", {"pelmar", "--mcp", "--stitch-test"}, {LaunchMode::stitchTest, {}}},
    {"mcpWithCapture", {"pelmar", "--capture", "--mcp"}, {LaunchMode::mcp, {}}},
    {"captureIsMenuBar", {"pelmar", "--capture", "region"}, {LaunchMode::menuBar, {}}},
    {"upperCase", {"pelmar", "--MCP"}, {LaunchMode::menuBar, {}}},
    {"oneDash", {"pelmar", "-mcp"}, {LaunchMode::menuBar, {}}},
    {"atIndexZero", {"--stitch-test"}, {LaunchMode::stitchTest, {}}},
    {"firstOccurrence", {"pelmar", "--export-icon", "a.png", "--export-icon", "b.png"},
     {LaunchMode::exportIcon, {"a.png"}}},
    {"valueMayBeFlag", {"pelmar", "--snapshot", "--mcp"}, {LaunchMode::snapshot, {"--mcp"}}},
    {"skippedFallsToNext", {"pelmar", "--mcp", "--demo-frames", "x"}, {LaunchMode::mcp, {}}},
};

class LaunchDispatch : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchDispatch, ChoosesTheRun) {
    const Case& c = GetParam();
    EXPECT_EQ(pelmar::dispatch(c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchDispatch, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchDispatch, OnlyDisplayModesNeedTheApplication) {
    EXPECT_FALSE(pelmar::needsApplication(LaunchMode::stitchTest));
    EXPECT_FALSE(pelmar::needsApplication(LaunchMode::exportIcon));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::selfTest));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::overlayCycle));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::mcp));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::menuBar));
}

}  // namespace
