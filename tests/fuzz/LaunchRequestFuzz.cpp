// Command lines and the arguments a second start forwards: what is read
// hands on arguments that read back as the same request, and every package
// kept is an existing package folder or a link.
#include "FuzzHarness.h"

#include "shell/core/LaunchRequest.h"

#include <QStringList>

PELMAR_FUZZ_HARNESS(launch_request) {
    using pelmar::fuzz::expect;
    // A package that a relative or absolute argument may name.
    static const std::filesystem::path folder = [] {
        const std::filesystem::path work = pelmar::fuzz::scratch() / "work";
        std::filesystem::create_directories(work / "Take.pelmarproj");
        return work;
    }();

    // Arguments separated by NUL bytes, as in /proc/<pid>/cmdline.
    std::vector<std::string> args;
    QStringList forwarded;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        args.emplace_back(bytes.substr(start, end - start));
        forwarded << QString::fromUtf8(args.back().data(), qsizetype(args.back().size()));
        start = end + 1;
    }

    const auto check = [](const pelmar::LaunchRequest& request, const char* where) {
        for (const auto& package : request.packages)
            expect(pelmar::isRecordingPackage(package) || pelmar::isPackageLink(package),
                   "every package kept is a package folder or a link that opening refuses", where);
        const QStringList handed = request.toArguments();
        expect(pelmar::LaunchRequest::fitsForwarding(handed) || request.packages.size() > 32,
               "a request's arguments can be forwarded", where);
        const auto again = pelmar::LaunchRequest::readForwarded(handed);
        expect(again && *again == request, "the arguments handed on read back as the same request",
               handed.join(u' ').toStdString());
    };
    check(pelmar::LaunchRequest::read(args, folder), "command line");
    if (const auto request = pelmar::LaunchRequest::readForwarded(forwarded)) check(*request, "forwarded");
}
