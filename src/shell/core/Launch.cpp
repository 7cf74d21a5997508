/*
 * Turns the command line into a launch decision, and works out how to proceed without a display
 * and where the program's two executables lie. answerOptions settles unknown options, help and
 * version; dispatch picks the mode and its values, and needsApplication and withoutScreen then
 * answer questions about that mode. One constant table of modes serves dispatch, modeFlag and the
 * option check, so these agree on the flags. applicationPlaces and launcherFor map between the
 * front program and the application in opposite directions. Apart from reserveStandardDescriptors,
 * which changes the process's descriptors, the functions keep no state between calls.
 */
#include "shell/core/Launch.h"

#include "InstallDirs.h"
#include "PelmarVersion.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <iterator>
#include <string_view>
#include <unistd.h>

namespace pelmar {

namespace {

// When dispatch counts the values to take, `rest` wins over `optional`, and `required` sets the
// count only when both are false.
struct Row {
    LaunchMode mode;
    const char* flag;
    int required;   // values that must follow the flag
    bool rest;      // takes every remaining argument instead
    bool optional;  // takes one value when there is one
};

// The order is a priority: dispatch walks the rows, not the arguments, so "--mcp --selftest"
// starts the self-test.
constexpr Row kRows[] = {
    {LaunchMode::selfTest, "--selftest", 0, false, true},
    {LaunchMode::dragCycle, "--drag-cycle", 0, false, false},
    {LaunchMode::overlayCycle, "--overlay-cycle", 0, false, false},
    {LaunchMode::stitchTest, "--stitch-test", 0, false, false},
    {LaunchMode::mediaTest, "--media-test", 0, true, false},
    {LaunchMode::demoFrames, "--demo-frames", 2, false, false},
    {LaunchMode::snapshot, "--snapshot", 1, false, false},
    {LaunchMode::exportDmgBackground, "--export-dmg-background", 1, false, false},
    {LaunchMode::exportIcon, "--export-icon", 1, false, false},
    {LaunchMode::mcp, "--mcp", 0, false, false},
};

// The options of a tray start, beside the modes above.
constexpr const char* kTrayFlags[] = {"--capture", "--settings", "--onboarding", "--annotate", "--edit",
                                      "--help", "--version"};

struct HelpLine {
    const char* option;
    const char* meaning;
};

// Only the help text reads this table. A new option also needs a row in kRows or an entry in
// kTrayFlags, or answerOptions refuses it.
constexpr HelpLine kHelp[] = {
    {"--capture", "capture the whole screen into the library"},
    {"--capture region", "pick a region of the screen and capture it"},
    {"--settings", "open the settings window"},
    {"--onboarding", "open the first-run window"},
    {"--annotate", "start live annotation, or stop it"},
    {"--edit", "open the newest capture in the screenshot editor"},
    {"RECORDING.pelmarproj", "open a recording package in the video editor"},
    {"--mcp", "serve the tool protocol on standard input and output"},
    {"--selftest [PATH]", "run the self-tests; PATH: write a framed sample screenshot there"},
    {"--stitch-test", "run the scrolling capture's stitching self-test"},
    {"--media-test [FILE]...", "check media compression, on FILE... when given"},
    {"--overlay-cycle", "open and close the region picker's overlays"},
    {"--drag-cycle", "open a shelf of its own for a run of drags"},
    {"--demo-frames FOLDER SHOT", "write demo pictures made from SHOT into FOLDER"},
    {"--snapshot FOLDER", "write pictures of the windows into FOLDER"},
    {"--export-icon PATH", "write the application icon to PATH"},
    {"--export-dmg-background PATH", "write the installer background to PATH.png and PATH@2x.png"},
    {"--help", "print this help and exit"},
    {"--version", "print the version and exit"},
};

// Matches the whole argument, so a form such as "--help=x" is unknown.
bool knownOption(const std::string& arg) {
    for (const Row& row : kRows)
        if (arg == row.flag) return true;
    return std::find(std::begin(kTrayFlags), std::end(kTrayFlags), arg) != std::end(kTrayFlags);
}

}  // namespace

std::string usageLine() { return "usage: pelmar [OPTION]... [RECORDING.pelmarproj]... (pelmar --help lists them)"; }

// A first pass finds the widest option, a second pads the others to it. The widest has 28
// characters, so "--help" gets 22 spaces and the meanings line up.
std::string helpText() {
    std::size_t width = 0;
    for (const HelpLine& line : kHelp) width = std::max(width, std::string_view(line.option).size());
    std::string text = "usage: pelmar [OPTION]... [RECORDING.pelmarproj]...\n"
                       "Starts pelmar in the system tray. While it runs, a later start hands its options to it;\n"
                       "one without options opens the settings window.\n\n";
    for (const HelpLine& line : kHelp) {
        std::string option = line.option;
        option.resize(width, ' ');
        text += "  " + option + "  " + line.meaning + "\n";
    }
    return text;
}

OptionsAnswer answerOptions(const std::vector<std::string>& args) {
    // Skips the program's own name; an empty list has none to skip.
    const auto first = args.begin() + (args.empty() ? 0 : 1);
    const auto given = [&](const char* flag) { return std::find(first, args.end(), flag) != args.end(); };
    // Checked before help and version, so an unknown option beside --help still ends with status
    // 2. A lone "-" and words without a dash pass, but a mode's value that starts with a dash is
    // judged as an option too.
    for (auto arg = first; arg != args.end(); ++arg)
        if (arg->size() > 1 && arg->front() == '-' && !knownOption(*arg))
            return {false, 2, {}, "pelmar: unknown option " + *arg + "\n" + usageLine() + "\n"};
    if (given("--help")) return {false, 0, helpText(), {}};
    if (given("--version")) return {false, 0, std::string("pelmar ") + kVersion + "\n", {}};
    return {};
}

LaunchPlan dispatch(const std::vector<std::string>& args) {
    for (const Row& row : kRows) {
        auto it = std::find(args.begin(), args.end(), row.flag);
        if (it == args.end()) continue;
        auto first = it + 1;
        auto available = static_cast<std::size_t>(args.end() - first);
        // A flag short of its values is passed over and the later rows still get their chance:
        // "--demo-frames FOLDER" has one value of two and selects nothing.
        if (available < static_cast<std::size_t>(row.required)) continue;
        LaunchPlan plan{row.mode, {}};
        // For "--selftest" alone this is 0, and with one or more arguments after it 1; arguments
        // beyond those taken are dropped.
        std::size_t take = row.rest ? available
                         : row.optional ? std::min<std::size_t>(available, 1)
                                        : static_cast<std::size_t>(row.required);
        plan.values.assign(first, first + static_cast<std::ptrdiff_t>(take));
        return plan;
    }
    return {};
}

bool needsApplication(LaunchMode mode) {
    switch (mode) {
    case LaunchMode::selfTest:
    case LaunchMode::dragCycle:  // the shelf's windows need it
    case LaunchMode::overlayCycle:
    case LaunchMode::demoFrames:
    case LaunchMode::snapshot:
    case LaunchMode::exportDmgBackground:
    case LaunchMode::mcp:
    case LaunchMode::menuBar:
        return true;
    // A mode not listed above lands here, so a new one that needs the application must be added to
    // the list.
    default:
        return false;
    }
}

const char* modeFlag(LaunchMode mode) {
    for (const Row& row : kRows)
        if (row.mode == mode) return row.flag;
    return "";
}

// Fills closed descriptors among 0 to 2 with /dev/null. Otherwise the next file opened would get
// such a number, and text printed to standard output or error would end up in it. It helps only
// when called before other files are opened.
void reserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below are open.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // The number differs when a lower descriptor stayed closed because its own open failed:
        // for descriptor 1 the call may then return 0, which is moved to 1 and closed.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// An empty name counts as X11; the prefix test also accepts a name with options after it, such as
// "xcb:name=value".
bool usesX11(std::string_view qpaPlatform) {
    return qpaPlatform.empty() || qpaPlatform.starts_with("xcb");
}

NoScreen withoutScreen(LaunchMode mode, const char* display) {
    const std::string why = display && *display
                                ? std::string("no X display could be opened (DISPLAY is \"") + display + "\")"
                                : std::string("no X display could be opened (DISPLAY is not set)");
    // The overlay cycle reports on standard output and skips with status 0,
    // as the drag cycle does without a screen; the tray application fails.
    if (mode == LaunchMode::overlayCycle) return {"overlay cycle skipped: " + why, false, 0};
    if (mode == LaunchMode::dragCycle) return {"drag cycle skipped: " + why, false, 0};
    return {"pelmar: " + why + "; pelmar needs an X11 session", true, 1};
}

// Candidates in order of preference: beside the front program, then the installed place, which
// takes the front's folder to lie one level below the prefix.
std::vector<std::filesystem::path> applicationPlaces(const std::filesystem::path& front) {
    const std::filesystem::path folder = front.parent_path();
    return {folder / kApplicationFileName, folder.parent_path() / kInstallLibDir / "pelmar" / kApplicationFileName};
}

// Falls back to `program` itself whenever no front program is found.
std::filesystem::path launcherFor(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    if (program.filename() != kApplicationFileName) return program;
    // With an error code, a failed file check counts as "not there" instead of throwing.
    std::error_code ec;
    const fs::path folder = program.parent_path();
    if (const fs::path beside = folder / kFrontFileName; fs::is_regular_file(beside, ec)) return beside;
    // Installed: <prefix>/<libdir>/pelmar/pelmar-app, the front in <prefix>/<bindir>.
    const fs::path relative = (fs::path(kInstallLibDir) / "pelmar").lexically_normal();
    if (relative.is_absolute()) return program;
    fs::path prefix = folder;
    // Climbs one folder for each part of the relative path: with "lib/pelmar", two steps lead from
    // /usr/lib/pelmar to /usr.
    for (auto part = relative.begin(); part != relative.end(); ++part) prefix = prefix.parent_path();
    // The climb counts parts without looking at their names; joining the path again rejects a
    // folder of equal depth elsewhere, such as /home/me/build.
    if (prefix / relative != folder) return program;
    const fs::path front = prefix / kInstallBinDir / kFrontFileName;
    return fs::is_regular_file(front, ec) ? front : program;
}

}  // namespace pelmar
