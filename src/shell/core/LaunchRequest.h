#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Declared only: the program's front reads requests without Qt.
class QString;
template <typename T> class QList;
using QStringList = QList<QString>;

namespace pelmar {

// What a start of the tray application asks for: the launch flags and the
// recording packages to open. Read from the command line at launch, and from
// the arguments a second start hands to the running instance.
struct LaunchRequest {
    bool capture = false;        // "--capture"
    bool captureRegion = false;  // "--capture" with "region"
    bool settings = false;       // "--settings"
    bool onboarding = false;     // "--onboarding"
    bool annotate = false;       // "--annotate"
    bool edit = false;           // "--edit"
    std::vector<std::filesystem::path> packages;  // absolute, checked

    bool hasFlags() const { return capture || settings || onboarding || annotate || edit; }
    // Nothing to act on: a second start of this kind reopens the program.
    bool isEmpty() const { return !hasFlags() && packages.empty(); }

    // Flags match whole arguments anywhere in the list; "region" counts only
    // with "--capture". An argument ending in ".pelmarproj" is a package: a
    // relative one is taken from `workingDirectory` (refused when that is
    // empty), and only an existing folder, or a link that opening then
    // refuses with its reason, is kept. Anything else is ignored.
    static LaunchRequest read(const std::vector<std::string>& args,
                              const std::filesystem::path& workingDirectory);
    // The same for the arguments that came over the bus: relative paths are
    // refused, and a list that `fitsForwarding` refuses yields nothing.
    static std::optional<LaunchRequest> readForwarded(const QStringList& args);
    // At most kMaxForwardedArguments arguments of at most kMaxArgumentLength
    // characters, none holding a NUL.
    static bool fitsForwarding(const QStringList& args);

    // The arguments that hand this request on: its flags, then its packages.
    std::vector<std::string> arguments() const;
    QStringList toArguments() const;  // the same as Qt strings

    bool operator==(const LaunchRequest&) const = default;

    static constexpr int kMaxForwardedArguments = 64;
    static constexpr int kMaxArgumentLength = 4096;
};

// Whether `path` is a recording package the program may open: an absolute
// path naming an existing folder (not a symbolic link) with the extension
// "pelmarproj", compared exactly.
bool isRecordingPackage(const std::filesystem::path& path);
// Whether `path` is absolute, named like a package and a symbolic link.
bool isPackageLink(const std::filesystem::path& path);

}  // namespace pelmar
