#pragma once

#include <string>
#include <vector>

namespace pelmar {

// The kinds of run the command line can select, in the order they are tested.
enum class LaunchMode {
    selfTest,
    dragCycle,
    overlayCycle,
    stitchTest,
    mediaTest,
    demoFrames,
    snapshot,
    exportDmgBackground,
    exportIcon,
    mcp,
    menuBar,
};

struct LaunchPlan {
    LaunchMode mode = LaunchMode::menuBar;
    std::vector<std::string> values;  // the flag's values, as the mode takes them
    bool operator==(const LaunchPlan&) const = default;
};

// Decides the run from the whole argument list (program path at index 0).
// Flags match whole arguments, case-sensitively, anywhere in the list; a
// flag's values are the arguments right after its first occurrence; a flag
// whose required values are missing does not apply.
LaunchPlan dispatch(const std::vector<std::string>& args);

// Whether the mode needs the shared application object (a display) before it runs.
bool needsApplication(LaunchMode mode);

const char* modeFlag(LaunchMode mode);

}  // namespace pelmar
