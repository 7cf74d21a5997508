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
    return trimmed.size() > kPackageExtension.size() && trimmed.ends_with(kPackageExtension);
}

}  // namespace

bool isRecordingPackage(const fs::path& path) {
    if (!path.is_absolute()) return false;
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos) return false;
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    if (normal.extension() != kPackageExtension || normal.stem().empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(normal, ec));
}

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
        if (!isRecordingPackage(path)) continue;
        if (std::find(request.packages.begin(), request.packages.end(), path) == request.packages.end())
            request.packages.push_back(path);
    }
    return request;
}

bool LaunchRequest::fitsForwarding(const QStringList& args) {
    if (args.size() > kMaxForwardedArguments) return false;
    return std::none_of(args.begin(), args.end(), [](const QString& arg) {
        return arg.size() > kMaxArgumentLength || arg.contains(QChar(0));
    });
}

std::optional<LaunchRequest> LaunchRequest::readForwarded(const QStringList& args) {
    if (!fitsForwarding(args)) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& arg : args) list.push_back(arg.toStdString());
    return read(list, {});
}

QStringList LaunchRequest::toArguments() const {
    QStringList args;
    if (capture) {
        args << QStringLiteral("--capture");
        if (captureRegion) args << QStringLiteral("region");
    }
    if (settings) args << QStringLiteral("--settings");
    if (onboarding) args << QStringLiteral("--onboarding");
    if (annotate) args << QStringLiteral("--annotate");
    if (edit) args << QStringLiteral("--edit");
    for (const fs::path& package : packages) args << QString::fromStdString(package.string());
    return args;
}

}  // namespace pelmar
