/*
 * Turns an argument list into a launch request and back. read() finds flags by whole-argument
 * search, then narrows the other arguments to package paths, first by name and then by what is on
 * disk. arguments() writes flags before packages in a fixed order, so the order of the original
 * list is lost.
 */
#include "shell/core/LaunchRequest.h"

#include <algorithm>
#include <system_error>

namespace pelmar {

namespace {

namespace fs = std::filesystem;

const std::string kPackageExtension = ".pelmarproj";

bool has(const std::vector<std::string>& args, const char* flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

bool looksLikePackage(const std::string& arg) {
    std::string trimmed = arg;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // A bare ".pelmarproj" fails here, but "/a/.pelmarproj" passes and is dropped by
    // packageEntry(), since a name with only a leading dot has no extension.
    return trimmed.size() > kPackageExtension.size() && trimmed.ends_with(kPackageExtension);
}

}  // namespace

namespace {

// What is at `path` when it is named like a package, without following a link.
std::optional<fs::file_type> packageEntry(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos) return std::nullopt;
    fs::path normal = path.lexically_normal();
    // "/a/b.pelmarproj/" has an empty filename; besides, a trailing slash would make the lookup
    // below follow a link.
    if (!normal.has_filename()) normal = normal.parent_path();
    if (normal.extension() != kPackageExtension || normal.stem().empty()) return std::nullopt;
    std::error_code ec;
    // The error code can be ignored: a missing or unreadable entry gives a type that is neither
    // directory nor symlink, so both callers answer false.
    return fs::symlink_status(normal, ec).type();
}

}  // namespace

bool isRecordingPackage(const fs::path& path) { return packageEntry(path) == fs::file_type::directory; }

bool isPackageLink(const fs::path& path) { return packageEntry(path) == fs::file_type::symlink; }

LaunchRequest LaunchRequest::read(const std::vector<std::string>& args, const fs::path& workingDirectory) {
    LaunchRequest request;
    request.capture = has(args, "--capture");
    request.captureRegion = request.capture && has(args, "region");
    request.settings = has(args, "--settings");
    request.onboarding = has(args, "--onboarding");
    request.annotate = has(args, "--annotate");
    request.edit = has(args, "--edit");
    for (const std::string& arg : args) {
        if (arg.starts_with("-") || !looksLikePackage(arg)) continue;
        fs::path path(arg);
        if (path.is_relative()) {
            if (workingDirectory.empty() || !workingDirectory.is_absolute()) continue;
            path = workingDirectory / path;
        }
        path = path.lexically_normal();
        if (!path.has_filename()) path = path.parent_path();
        // A link is kept so that opening it says why it is refused.
        if (!isRecordingPackage(path) && !isPackageLink(path)) continue;
        // Paths are compared once normalised, so "/a/./b.pelmarproj" and "/a/b.pelmarproj/" yield
        // one entry, at the first one's position.
        if (std::find(request.packages.begin(), request.packages.end(), path) == request.packages.end())
            request.packages.push_back(path);
    }
    return request;
}

std::vector<std::string> LaunchRequest::arguments() const {
    std::vector<std::string> args;
    if (capture) {
        args.emplace_back("--capture");
        if (captureRegion) args.emplace_back("region");
    }
    if (settings) args.emplace_back("--settings");
    if (onboarding) args.emplace_back("--onboarding");
    if (annotate) args.emplace_back("--annotate");
    if (edit) args.emplace_back("--edit");
    for (const fs::path& package : packages) args.push_back(package.string());
    return args;
}

}  // namespace pelmar
