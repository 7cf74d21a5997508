#include "front/Front.h"

#include "shell/core/Launch.h"
#include "shell/core/LaunchRequest.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pelmar::front {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(const unsigned char* at, std::size_t left) {
    const unsigned char lead = at[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (left < length || at[1] < low || at[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return length;
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = sequenceLength(bytes + at, text.size() - at)) {
            valid.append(text, at, length);
            at += length;
        } else {
            valid += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return valid;
}

Step decide(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
            const HandOver& tryHandOver) {
    if (dispatch(args).mode != LaunchMode::menuBar) return Step::application();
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
        if (errno != ENOENT && errno != ENOTDIR)
            return "pelmar: cannot start " + place.string() + ": " + std::strerror(errno);
    }
    std::string line = std::string("pelmar: cannot find the application ") + kApplicationFileName + " in";
    for (std::size_t i = 0; i < places.size(); ++i)
        line += (i ? " or " : " ") + places[i].parent_path().string();
    return line;
}

}  // namespace pelmar::front
