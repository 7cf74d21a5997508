/*
 * Settles whether a start ends here or becomes the application, and carries out the latter. decide
 * checks the launch mode, then the options, and only then calls tryHandOver, so a start that ends
 * on its options contacts no running instance. runApplication swaps the process image and comes
 * back only with an error line.
 */
#include "front/Front.h"

#include "platform/core/Utf8.h"
#include "shell/core/Launch.h"
#include "shell/core/LaunchRequest.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pelmar::front {

std::string validUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // A positive length counts a well-formed sequence, a negative one the bytes of an
        // ill-formed part; the loop advances by its size either way.
        const int length = utf8Sequence(std::string_view(text).substr(at));
        if (length > 0) valid.append(text, at, std::size_t(length));
        else valid += "\xEF\xBF\xBD";
        at += std::size_t(length > 0 ? length : -length);
    }
    return valid;
}

Step decide(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
            const HandOver& tryHandOver) {
    if (dispatch(args).mode != LaunchMode::menuBar) return Step::application();
    if (OptionsAnswer answer = answerOptions(args); !answer.run) {
        // The caller prints the message with a line feed of its own, so one is taken off here.
        if (answer.error.ends_with('\n')) answer.error.pop_back();
        return Step::end(answer.status, std::move(answer.error), std::move(answer.output));
    }
    const LaunchRequest request = LaunchRequest::read(args, workingDirectory);
    const std::expected<bool, std::string> handed = tryHandOver(request.arguments());
    if (!handed) return Step::end(1, "pelmar: the running instance did not answer: " + handed.error());
    if (*handed) return Step::end(0);
    return Step::application();
}

std::string runApplication(const std::filesystem::path& front, char** argv) {
    if (!front.is_absolute()) return "pelmar: cannot find the application: the program's own path is unknown";
    const std::vector<std::filesystem::path> places = applicationPlaces(front);
    for (const std::filesystem::path& place : places) {
        ::execv(place.c_str(), argv);
        // execv returns only on failure. A missing file moves on to the next place; another error,
        // such as a denied permission, stops the search.
        if (errno != ENOENT && errno != ENOTDIR)
            return "pelmar: cannot start " + place.string() + ": " + std::strerror(errno);
    }
    std::string line = std::string("pelmar: cannot find the application ") + kApplicationFileName + " in";
    for (std::size_t i = 0; i < places.size(); ++i)
        line += (i ? " or " : " ") + places[i].parent_path().string();
    return line;
}

}  // namespace pelmar::front
