/*
 * Checks the decisions taken at the very start of the program: which run the arguments select,
 * whether that run needs the application object, what to say when no X display opens, and that the
 * standard descriptors are occupied. The first three are plain functions from input to answer, so
 * they are compared with tables or fixed values. The descriptor test changes its own process and
 * therefore runs in a child.
 */
#include "shell/core/Launch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using pelmar::LaunchMode;
using pelmar::LaunchPlan;

namespace {

// One command line and the plan it must give. The name becomes part of the test's name, so it has
// to be unique and free of punctuation.
struct LaunchCase {
    const char* name;
    std::vector<std::string> args;
    LaunchPlan expected;
};

// A mode that needs values is skipped when too few follow: `--demo-frames` wants two, `--snapshot`
// and the exports one. The search then goes on, so `--mcp --demo-frames x` still gives mcp, and
// with no match left the menu bar is the answer. Modes have a fixed rank, so `--stitch-test` wins
// over an earlier `--mcp`. A value is taken as it stands, even if it looks like a flag.
const LaunchCase kLaunchCases[] = {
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

class LaunchDispatch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchDispatch, ChoosesTheRun) {
    const LaunchCase& c = GetParam();
    // Plans compare as a whole, so a right mode with wrong or leftover values fails as well.
    EXPECT_EQ(pelmar::dispatch(c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchDispatch, ::testing::ValuesIn(kLaunchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchDispatch, OnlyDisplayModesNeedTheApplication) {
    EXPECT_FALSE(pelmar::needsApplication(LaunchMode::stitchTest));
    EXPECT_FALSE(pelmar::needsApplication(LaunchMode::exportIcon));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::selfTest));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::overlayCycle));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::dragCycle));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::mcp));
    EXPECT_TRUE(pelmar::needsApplication(LaunchMode::menuBar));
}

TEST(LaunchWithoutScreen, SaysWhyInOneLine) {
    using pelmar::NoScreen;
    // A null pointer, meaning the variable is absent, and an empty value must both give this
    // wording.
    const std::string unset = "no X display could be opened (DISPLAY is not set)";
    // The cycles count as skipped and end with code 0, while the menu bar run reports a failure
    // with code 1. The flag before the code differs in the same way.
    EXPECT_EQ(pelmar::withoutScreen(LaunchMode::overlayCycle, nullptr), (NoScreen{"overlay cycle skipped: " + unset, false, 0}));
    EXPECT_EQ(pelmar::withoutScreen(LaunchMode::overlayCycle, ""), (NoScreen{"overlay cycle skipped: " + unset, false, 0}));
    EXPECT_EQ(pelmar::withoutScreen(LaunchMode::dragCycle, ":7"),
              (NoScreen{"drag cycle skipped: no X display could be opened (DISPLAY is \":7\")", false, 0}));
    EXPECT_EQ(pelmar::withoutScreen(LaunchMode::menuBar, ":7"),
              (NoScreen{"pelmar: no X display could be opened (DISPLAY is \":7\"); pelmar needs an X11 session", true, 1}));
}

TEST(LaunchWithoutScreen, QtPlatformsOnX11) {
    // An empty platform name counts as X11. Otherwise the part before the colon decides, so
    // options as in `xcb:nograb` change nothing.
    EXPECT_TRUE(pelmar::usesX11(""));
    EXPECT_TRUE(pelmar::usesX11("xcb"));
    EXPECT_TRUE(pelmar::usesX11("xcb:nograb"));
    EXPECT_FALSE(pelmar::usesX11("offscreen"));
    EXPECT_FALSE(pelmar::usesX11("minimal"));
}

// Closed standard descriptors are filled with /dev/null, so that the next
// file (or the X connection) lands above them.
TEST(LaunchDescriptors, ClosedOnesAreReserved) {
    // In this style the child starts the test binary afresh and runs only this test, which avoids
    // forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child only, where closing descriptors 0 and 1 cannot disturb the test run's own
    // input and output.
    const auto reserved = [] {
        ::close(0);
        ::close(1);
        pelmar::reserveStandardDescriptors();
        struct stat out {};
        struct stat null {};
        // Two openings of one device share its device number, so equal st_rdev values show that
        // descriptor 1 now leads to /dev/null.
        const bool isNull = ::fstat(1, &out) == 0 && ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev;
        // open() hands out the lowest free number. A result above 2 thus proves that 0, 1 and 2
        // are all taken.
        const int next = ::open("/dev/null", O_RDONLY);
        return isNull && ::fcntl(0, F_GETFD) != -1 && next > 2;
    };
    // The child can report only through its exit code, so the outcome is mapped to 0 or 1. _Exit()
    // skips exit handlers and the flushing of streams whose descriptors were just replaced.
    EXPECT_EXIT(std::_Exit(reserved() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
