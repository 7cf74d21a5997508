#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pelmar::front {

// What a start of `pelmar` does before any library of the application loads.
struct Step {
    bool runApplication = false;  // else the process ends with `status`
    int status = 0;
    std::string message;  // lines for standard error (without the last line feed), or empty
    std::string output;   // for standard output, as it stands
    bool operator==(const Step&) const = default;

    static Step application() { return {true, 0, {}, {}}; }
    static Step end(int status, std::string message = {}, std::string output = {}) {
        return {false, status, std::move(message), std::move(output)};
    }
};

using HandOver = std::function<std::expected<bool, std::string>(const std::vector<std::string>&)>;

// Only a start of the tray application hands its request over (the modes of
// the other flags, "--mcp" among them, always run on their own), unless it
// asks for the help or the version or names an option nobody knows: those
// end at once, with nothing handed over. Otherwise it is ended when
// the running instance took it, failed when it did not answer, and the
// application runs when there is none. `workingDirectory` resolves relative
// package paths, as the application would.
Step decide(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
            const HandOver& tryHandOver);

// Replaces this process with the application for the front at `front` (an
// absolute path), found in `applicationPlaces`, with the same arguments and
// environment. Returns only when that failed, with the line to print.
std::string runApplication(const std::filesystem::path& front, char** argv);

// `text` as valid UTF-8, each ill-formed part replaced by U+FFFD: a path in another encoding still travels (and is then
// not found) rather than failing the hand-over.
std::string validUtf8(const std::string& text);

}  // namespace pelmar::front
