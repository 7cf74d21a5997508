/*
 * Checks how a command line becomes a LaunchRequest and how that request survives being handed to
 * another running instance. Arguments enter through read(), together with a working folder, or
 * through readForwarded(), which takes no folder and can refuse a list as a whole. Several tests
 * send a request through toArguments() and back and expect an equal one. The package tests work on
 * real folders, files and links in a temporary home, because the result depends on what exists on
 * disk.
 */
#include "shell/core/LaunchRequest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using pelmar::LaunchRequest;

namespace {

// ---- launch flags ---------------------------------------------------------

struct FlagCase {
    const char* label;
    // The program name comes first, as in argv.
    std::vector<std::string> args;
    LaunchRequest expected;
};

// Builds the expected request from its six switches, in the order of the parameters. The packages
// keep their default, as no row of the table names one.
LaunchRequest flags(bool capture, bool region, bool settings, bool onboarding, bool annotate, bool edit) {
    LaunchRequest r;
    r.capture = capture;
    r.captureRegion = region;
    r.settings = settings;
    r.onboarding = onboarding;
    r.annotate = annotate;
    r.edit = edit;
    return r;
}

// `region` counts only together with `--capture`, but may stand before or after it. Another case,
// a single dash, a value glued on with `=` or a trailing blank makes an argument unknown, and
// unknown arguments are ignored without an error.
const FlagCase kFlags[] = {
    {"none", {"pelmar"}, flags(false, false, false, false, false, false)},
    {"capture", {"pelmar", "--capture"}, flags(true, false, false, false, false, false)},
    {"captureRegion", {"pelmar", "--capture", "region"}, flags(true, true, false, false, false, false)},
    {"regionBeforeCapture", {"pelmar", "region", "--capture"}, flags(true, true, false, false, false, false)},
    {"regionAlone", {"pelmar", "region"}, flags(false, false, false, false, false, false)},
    {"regionWithSettings", {"pelmar", "--capture", "region", "--settings"}, flags(true, true, true, false, false, false)},
    {"everything", {"pelmar", "--edit", "--annotate", "--onboarding", "--settings", "--capture"},
     flags(true, false, true, true, true, true)},
    {"otherCase", {"pelmar", "--Capture", "--SETTINGS"}, flags(false, false, false, false, false, false)},
    {"oneDash", {"pelmar", "-capture", "-settings"}, flags(false, false, false, false, false, false)},
    {"glued", {"pelmar", "--capture=region", "--settings "}, flags(false, false, false, false, false, false)},
};

class LaunchFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LaunchFlags, AreReadAsWholeArgumentsAnywhere) {
    const FlagCase& c = GetParam();
    // The working folder is the root, so a stray word such as `region` would be looked up there if
    // it were taken for a path.
    const LaunchRequest request = LaunchRequest::read(c.args, "/");
    EXPECT_EQ(request, c.expected);
    // What a second start hands on reads back the same on the other side.
    EXPECT_EQ(LaunchRequest::readForwarded(request.toArguments()), request);
}

INSTANTIATE_TEST_SUITE_P(Args, LaunchFlags, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- recording packages ---------------------------------------------------

class Packages : public ::testing::Test {
protected:
    // Two proper packages and a link to one stand beside near misses: a longer suffix, an
    // upper-case suffix and a plain file with the right name.
    void SetUp() override {
        fs::create_directories(home / "work" / "Take.pelmarproj");
        fs::create_directories(home / "work" / "Other.pelmarproj");
        fs::create_directories(home / "work" / "Take.pelmarproj.bak");
        fs::create_directories(home / "work" / "Upper.PELMARPROJ");
        pelmar::test::writeFile(home / "work" / "File.pelmarproj", "not a folder");
        fs::create_directory_symlink(home / "work" / "Take.pelmarproj", home / "work" / "Link.pelmarproj");
    }
    // Gives an absolute path as text. A trailing slash in `name` is kept, which the tests use to
    // check that it gets dropped.
    std::string at(const char* name) const { return (home / "work" / name).string(); }

    pelmar::test::TempHome home;
};

// A link named like a package is kept: opening it refuses it and says why.
TEST_F(Packages, KeepsExistingPackageFoldersAndLinks) {
    // The target is never created, so the link dangles. It must still be kept, whereas a missing
    // path that is no link is dropped.
    fs::create_symlink(home / "work" / "Gone.pelmarproj", home / "work" / "Dangling.pelmarproj");
    const LaunchRequest request = LaunchRequest::read(
        {"pelmar", at("Take.pelmarproj"), at("Missing.pelmarproj"), at("File.pelmarproj"), at("Link.pelmarproj"),
         at("Upper.PELMARPROJ"), at("Take.pelmarproj.bak"), at(".pelmarproj"), at("Other.pelmarproj") + "/",
         at("Take.pelmarproj"), at("Dangling.pelmarproj/")},
        "/");
    // The order is that of the arguments. `Take` is given twice and listed once, and the slash
    // behind `Other` and `Dangling` is gone; for the link this matters, since a trailing slash
    // would make the system follow it.
    EXPECT_EQ(request.packages,
              (std::vector<fs::path>{home / "work" / "Take.pelmarproj", home / "work" / "Link.pelmarproj",
                                     home / "work" / "Other.pelmarproj", home / "work" / "Dangling.pelmarproj"}));
    EXPECT_EQ(LaunchRequest::readForwarded(request.toArguments()), request) << "a second start hands links on too";
    EXPECT_FALSE(request.hasFlags());
    EXPECT_FALSE(request.isEmpty());
}

TEST_F(Packages, RelativePathsComeFromTheWorkingFolderAtLaunchOnly) {
    const std::vector<std::string> args{"pelmar", "Take.pelmarproj", "./sub/../Other.pelmarproj"};
    // `sub` does not exist, so `./sub/../Other.pelmarproj` can only be found if the path is
    // shortened as text before the disk is asked.
    EXPECT_EQ(LaunchRequest::read(args, home / "work").packages,
              (std::vector<fs::path>{home / "work" / "Take.pelmarproj", home / "work" / "Other.pelmarproj"}));
    // Without a working folder a relative path has nothing to start from and is dropped, not
    // looked up in the process's current folder.
    EXPECT_TRUE(LaunchRequest::read(args, {}).packages.empty());
    // The list itself is accepted, as the dereference requires; only its relative entries are left
    // out.
    EXPECT_TRUE(LaunchRequest::readForwarded({"Take.pelmarproj", "../work/Take.pelmarproj"})->packages.empty());
}

TEST_F(Packages, ForwardedRequestsAreCheckedLikeAnyOther) {
    // Absolute and existing: honoured. Option-looking names, embedded NULs
    // and unknown flags: ignored.
    QStringList args{QString::fromStdString(at("Take.pelmarproj")), QStringLiteral("--delete-everything"),
                     QStringLiteral("-") + QString::fromStdString(at("Take.pelmarproj")),
                     QString::fromStdString(at("Take.pelmarproj")) + QChar(0) + QStringLiteral("x"),
                     QStringLiteral("--capture")};
    EXPECT_FALSE(LaunchRequest::readForwarded(args)) << "a NUL in one argument refuses the whole list";

    // Index 3 is the argument with the NUL. Without it the list is accepted, and the two entries
    // that start with a dash are passed over one by one.
    args.removeAt(3);
    const auto request = LaunchRequest::readForwarded(args);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->capture);
    EXPECT_EQ(request->packages, std::vector<fs::path>{home / "work" / "Take.pelmarproj"});
}

TEST(LaunchRequest, OversizedListsAreRefusedWhole) {
    // Both limits are inclusive: the largest list has exactly the greatest number of arguments,
    // each of exactly the greatest length.
    const QString longest(LaunchRequest::kMaxArgumentLength, u'a');
    const QStringList largest(LaunchRequest::kMaxForwardedArguments, longest);
    EXPECT_TRUE(LaunchRequest::fitsForwarding(largest));
    EXPECT_TRUE(LaunchRequest::readForwarded(largest));

    // One argument too many, each of them valid in itself. Nothing is cut down to the limit; the
    // sender's check and the receiver's refusal have to agree.
    QStringList tooMany(LaunchRequest::kMaxForwardedArguments + 1, QStringLiteral("--settings"));
    EXPECT_FALSE(LaunchRequest::fitsForwarding(tooMany));
    EXPECT_FALSE(LaunchRequest::readForwarded(tooMany));
    // Only the first argument is one character too long, yet the valid `--settings` beside it is
    // not honoured either.
    const QStringList tooLong{longest + u'a', QStringLiteral("--settings")};
    EXPECT_FALSE(LaunchRequest::fitsForwarding(tooLong));
    EXPECT_FALSE(LaunchRequest::readForwarded(tooLong));
}

TEST(LaunchRequest, EmptyMeansReopen) {
    EXPECT_TRUE(LaunchRequest::readForwarded({})->isEmpty());
    // `region` without `--capture` sets nothing and the unknown flag is ignored, so this list
    // counts as empty just like one without arguments.
    EXPECT_TRUE(LaunchRequest::readForwarded({QStringLiteral("region"), QStringLiteral("--unknown")})->isEmpty());
    EXPECT_FALSE(LaunchRequest::readForwarded({QStringLiteral("--edit")})->isEmpty());
}

}  // namespace
