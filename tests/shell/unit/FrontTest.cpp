// The front `pelmar`: which starts hand their request over, what they end
// with, and where it finds the application it becomes otherwise.
#include "front/Front.h"
#include "shell/core/Launch.h"
#include "support/TestSupport.h"

#include "InstallDirs.h"
#include "PelmarVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using front::Step;

// What the fake running instance does with a hand-over.
enum class Instance { takes, missing, refuses };

// One start of the program: the arguments with the program path first, how the fake instance
// reacts, what should be handed over and the resulting step. An empty list in handed differs from
// nothing: the hand-over was made, but with no arguments, as for a plain start.
struct FrontCase {
    const char* label;
    std::vector<std::string> args;
    Instance instance;
    std::optional<std::vector<std::string>> handed;  // nothing: no hand-over tried
    Step step;
};

// Has to be defined above the table, whose entries copy it: objects at namespace scope in one file
// are initialised in the order of their definitions.
const Step kRunsApplication = Step::application();

// With no instance to take it, a tray start becomes the application; a refusal ends with status 1
// and an unknown option with status 2, each with a message. The word region is handed over after
// --capture but dropped after --annotate notes.txt.
const FrontCase kFrontCases[] = {
    {"captureTaken", {"pelmar", "--capture", "region"}, Instance::takes, {{"--capture", "region"}}, Step::end(0)},
    {"plainStartReopens", {"pelmar"}, Instance::takes, {{}}, Step::end(0)},
    {"settingsWithoutInstance", {"pelmar", "--settings"}, Instance::missing, {{"--settings"}}, kRunsApplication},
    {"plainStartWithoutInstance", {"pelmar"}, Instance::missing, {{}}, kRunsApplication},
    {"refused", {"pelmar", "--edit"}, Instance::refuses, {{"--edit"}},
     Step::end(1, "pelmar: the running instance did not answer: Requests are taken from this user only.")},
    {"otherArgumentsStayBehind", {"pelmar", "--annotate", "notes.txt", "region"}, Instance::takes, {{"--annotate"}},
     Step::end(0)},
    // An option nobody knows, the help and the version end at once: nothing
    // is handed over, nothing runs.
    {"unknownOption", {"pelmar", "--capture", "--bogus"}, Instance::takes, std::nullopt,
     Step::end(2, "pelmar: unknown option --bogus\n" + usageLine())},
    {"unknownOneDash", {"pelmar", "-capture"}, Instance::missing, std::nullopt,
     Step::end(2, "pelmar: unknown option -capture\n" + usageLine())},
    {"help", {"pelmar", "--help"}, Instance::takes, std::nullopt, Step::end(0, {}, helpText())},
    {"version", {"pelmar", "--settings", "--version"}, Instance::missing, std::nullopt,
     Step::end(0, {}, std::string("pelmar ") + kVersion + "\n")},
    {"unknownBeforeHelp", {"pelmar", "--help", "--bogus"}, Instance::takes, std::nullopt,
     Step::end(2, "pelmar: unknown option --bogus\n" + usageLine())},
    // The other modes run on their own even while an instance runs.
    {"mcp", {"pelmar", "--mcp"}, Instance::takes, std::nullopt, kRunsApplication},
    {"mcpWithCapture", {"pelmar", "--capture", "--mcp"}, Instance::takes, std::nullopt, kRunsApplication},
    {"selfTest", {"pelmar", "--selftest"}, Instance::takes, std::nullopt, kRunsApplication},
    {"mediaTest", {"pelmar", "--media-test", "a.mp4"}, Instance::takes, std::nullopt, kRunsApplication},
    // A flag without its values selects no mode: a start of the tray application.
    {"snapshotWithoutFolder", {"pelmar", "--snapshot"}, Instance::takes, {{}}, Step::end(0)},
};

// Carries only the parameter. Its cases run under the prefix Starts/, which keeps them apart from
// the plain TEST of the same suite name further down.
class FrontDecisions : public ::testing::TestWithParam<FrontCase> {};

TEST_P(FrontDecisions, HandOverOnlyTrayStartsAndEndWithTheAnswer) {
    const FrontCase& c = GetParam();
    // Stays empty unless decide calls the hand-over, which is how a start that never tried is told
    // from one that was turned down. The fake answers true for taken, false for no instance
    // running and an error text for a refusal.
    std::optional<std::vector<std::string>> handed;
    const Step step = front::decide(c.args, "/", [&](const std::vector<std::string>& arguments)
                                                     -> std::expected<bool, std::string> {
        handed = arguments;
        if (c.instance == Instance::refuses) return std::unexpected("Requests are taken from this user only.");
        return c.instance == Instance::takes;
    });
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(handed, c.handed);
}

// The labels become parts of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Starts, FrontDecisions, ::testing::ValuesIn(kFrontCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FrontDecisions, HandsOverPackagesAsAbsolutePathsFromTheWorkingDirectory) {
    test::TempHome home;
    // Only Take.pelmarproj exists, as a folder. Missing.pelmarproj is left out of the hand-over
    // and does not change the step.
    fs::create_directories(home / "work/Take.pelmarproj");
    std::vector<std::string> handed;
    const Step step = front::decide({"pelmar", "Take.pelmarproj", "Missing.pelmarproj"}, home / "work",
                                    [&](const std::vector<std::string>& arguments) -> std::expected<bool, std::string> {
                                        handed = arguments;
                                        return true;
                                    });
    EXPECT_EQ(step, Step::end(0));
    EXPECT_EQ(handed, std::vector<std::string>{(home / "work/Take.pelmarproj").string()});
}

// The help names every option the program takes, each at the start of a line of its own.
TEST(FrontHelp, ListsEveryOptionOneALine) {
    std::vector<std::string> flags{"--capture", "--capture region", "--settings", "--onboarding", "--annotate",
                                   "--edit", "RECORDING.pelmarproj", "--help", "--version"};
    // Covers each mode below menuBar, so a mode added before it in the enumeration is checked
    // against the help without a change here.
    for (int mode = 0; mode < int(LaunchMode::menuBar); ++mode) flags.emplace_back(modeFlag(LaunchMode(mode)));
    const std::string help = helpText();
    ASSERT_TRUE(help.ends_with('\n'));
    for (const std::string& flag : flags) {
        // The line break and indent pin the option to the start of a line, and the trailing space
        // keeps a flag from matching a longer one that begins with it.
        const std::size_t at = help.find("\n  " + flag + ' ');
        EXPECT_NE(at, std::string::npos) << flag << " is not listed:\n" << help;
    }
    EXPECT_TRUE(help.starts_with("usage: pelmar ")) << help;
    // Every option listed is taken, so none of them is refused as unknown.
    for (const std::string& flag : flags) {
        if (flag.starts_with("--") && flag.find(' ') == std::string::npos) {
            EXPECT_NE(answerOptions({"pelmar", flag}).status, 2) << flag;
        }
    }
    EXPECT_TRUE(answerOptions({"pelmar", "--capture", "region", "/home/a/Take.pelmarproj", "-"}).run);
    EXPECT_TRUE(answerOptions({"--odd-program-path"}).run) << "the program path is not an option";
}

struct Utf8Case {
    const char* label;
    std::string text;
    std::string valid;
};

const std::string kReplacement = "\xEF\xBF\xBD";

// A byte that cannot begin or continue a well-formed sequence gets a replacement of its own, so
// the three bytes of the surrogate give three. A sequence that is right so far but ends too soon
// gets one for the whole of it: the two bytes after "a" in cutShort become a single replacement.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "/home/a/Take.pelmarproj", "/home/a/Take.pelmarproj"},
    {"wellFormed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
    {"latin1Byte", "caf\xE9.pelmarproj", "caf" + kReplacement + ".pelmarproj"},
    {"overlong", "\xC0\xAF", kReplacement + kReplacement},
    {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
    {"pastUnicode", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
    {"cutShort", "a\xE2\x82", "a" + kReplacement},
};

class FrontUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(FrontUtf8, ArgumentsTravelAsValidUtf8) { EXPECT_EQ(front::validUtf8(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Texts, FrontUtf8, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FrontPlaces, TheApplicationIsBesideTheFrontThenInTheLibraryFolder) {
    // The first place is the front's own folder, the second starts from that folder's parent:
    // /opt/p/bin/pelmar leads to /opt/p.
    EXPECT_EQ(applicationPlaces("/opt/p/bin/pelmar"),
              (std::vector<fs::path>{"/opt/p/bin/pelmar-app", fs::path("/opt/p") / kInstallLibDir / "pelmar/pelmar-app"}));
}

void touch(const fs::path& file) { test::writeFile(file, "#!/bin/sh\n"); }

TEST(FrontPlaces, TheLauncherOfTheApplicationIsItsFront) {
    test::TempHome home;
    // A build tree: both side by side.
    touch(home / "build/pelmar");
    touch(home / "build/pelmar-app");
    EXPECT_EQ(launcherFor(home / "build/pelmar-app"), home / "build/pelmar");
    // An install.
    const fs::path usr = home / "stage/usr";
    touch(usr / kInstallBinDir / "pelmar");
    touch(usr / kInstallLibDir / "pelmar/pelmar-app");
    EXPECT_EQ(launcherFor(usr / kInstallLibDir / "pelmar/pelmar-app"), usr / kInstallBinDir / "pelmar");
    // Without a front, or another program: itself.
    touch(home / "alone/pelmar-app");
    // No pelmar stands beside this one or in a matching binary folder, so the path comes back
    // unchanged.
    EXPECT_EQ(launcherFor(home / "alone/pelmar-app"), home / "alone/pelmar-app");
    EXPECT_EQ(launcherFor(usr / kInstallBinDir / "pelmar"), usr / kInstallBinDir / "pelmar");
}

TEST(FrontPlaces, AMissingApplicationIsNamedWithThePlacesLookedAt) {
    test::TempHome home;
    const fs::path front = home / "bin/pelmar";
    touch(front);
    char* argv[] = {const_cast<char*>("pelmar"), nullptr};
    // runApplication returns only when it could not start the application, so its result is the
    // error message. Neither place holds a pelmar-app here.
    EXPECT_EQ(front::runApplication(front, argv),
              "pelmar: cannot find the application pelmar-app in " + (home / "bin").string() + " or " +
                  (home / kInstallLibDir / "pelmar").string());
    EXPECT_EQ(front::runApplication("pelmar", argv),
              "pelmar: cannot find the application: the program's own path is unknown");
}

// The application found replaces the process with the same arguments.
TEST(FrontPlaces, TheApplicationRunsWithTheSameArguments) {
    test::TempHome home;
    const fs::path usr = home / "usr";
    const fs::path app = usr / kInstallLibDir / "pelmar/pelmar-app";
    const fs::path out = home / "arguments";
    // The script writes each argument on a line of its own, without the program name. Its quoted
    // "$@" keeps "two words" as one argument, so a split on the way would show as an extra line.
    test::writeFile(app, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + out.string() + "\"\n");
    fs::permissions(app, fs::perms::owner_all);
    const std::string front = (usr / "bin/pelmar").string();
    // A successful start replaces the whole process, so it happens in a child. Should
    // runApplication return, the child leaves with 99, and _exit keeps it from running the exit
    // handlers inherited from the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char* argv[] = {const_cast<char*>("pelmar"), const_cast<char*>("--mcp"), const_cast<char*>("two words"),
                        nullptr};
        (void)front::runApplication(front, argv);
        ::_exit(99);
    }
    int status = 0;
    // Waiting first makes sure the script has finished writing before its output is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::readFile(out), "--mcp\ntwo words\n");
}

}  // namespace
}  // namespace pelmar
