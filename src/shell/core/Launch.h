#pragma once

#include <filesystem>
#include <string>
#include <string_view>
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

// What a start of the tray application answers before anything loads: "--help"
// and "--version" print to standard output and end with 0; an option the
// program does not know ends with 2 and a line saying so, then the usage line,
// on standard error. Only arguments after the program path are looked at.
struct OptionsAnswer {
    bool run = true;  // nothing to answer: the start goes on
    int status = 0;
    std::string output;  // for standard output, each line with its line feed
    std::string error;   // for standard error, likewise
    bool operator==(const OptionsAnswer&) const = default;
};
OptionsAnswer answerOptions(const std::vector<std::string>& args);

// "usage: pelmar …", without a line feed.
std::string usageLine();
// What "--help" prints: the usage line, then every option, one a line.
std::string helpText();

// Opens /dev/null on any of descriptors 0-2 that is closed, so that a file or
// connection opened later (the X connection) never lands on one of them and
// takes what is written to standard output.
void reserveStandardDescriptors();

// Whether Qt's platform for this QT_QPA_PLATFORM value is X11 (the default).
bool usesX11(std::string_view qpaPlatform);

// What a run that needs a screen does when no X display can be opened: one
// line, where it goes and the exit status. `display` is DISPLAY's value.
struct NoScreen {
    std::string line;  // without its line feed
    bool toStandardError = false;
    int status = 1;
    bool operator==(const NoScreen&) const = default;
};
NoScreen withoutScreen(LaunchMode mode, const char* display);

// The program is two files: the front `pelmar`, which hands a request to a
// running instance without loading Qt, and the application it runs otherwise.
inline constexpr char kFrontFileName[] = "pelmar";
inline constexpr char kApplicationFileName[] = "pelmar-app";

// Where the front at `front` (an absolute path) looks for the application, in
// order: beside itself (a build tree), then in <prefix>/<libdir>/pelmar beside
// its <prefix>/bin (an install), where the modules are too.
std::vector<std::filesystem::path> applicationPlaces(const std::filesystem::path& front);

// What starts the program whose file is `program`: the front that runs it
// when `program` is the application in one of the places above and that
// front exists, else `program` itself.
std::filesystem::path launcherFor(const std::filesystem::path& program);

}  // namespace pelmar
