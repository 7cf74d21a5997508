#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace pelmar::Capture {

// Where the compression engine keeps its files: the private root of large
// scratch files and the program's support folder, which holds the dated
// backups. The program installs the user's folders at start (tests their
// own); until then no scratch file can be made and nothing is backed up.
struct EnginePlaces {
    std::function<std::expected<std::filesystem::path, std::string>()> scratchRoot;
    std::function<std::filesystem::path()> supportFolder;
};

void installEnginePlaces(EnginePlaces places);
EnginePlaces enginePlaces();

}  // namespace pelmar::Capture
