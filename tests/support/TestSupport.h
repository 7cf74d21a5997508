#pragma once

#include <QImage>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::test {

// A fresh home folder for one test: HOME and the XDG folders point into a
// temporary directory that is removed again at the end of the scope.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Folder where tests leave pictures for a reviewer to look at.
std::filesystem::path outputDir();

// Runs the Qt event loop until `done` is true or the time-out passes.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Compares a rendered picture with its golden copy `<folder>/<name>.png` in
// the source tree. Pixels may differ by `channelTolerance` in any channel;
// up to `pixelFraction` of them may differ by more (font hinting moves the
// odd edge pixel). The picture goes to outputDir() as `<name>.png` for a
// reviewer, and a difference as `<name>-diff.png`. With PELMAR_UPDATE_GOLDEN
// set the golden copy is written instead. Returns an empty text on a match,
// else what differs.
std::string compareGolden(const QImage& image, const std::string& folder, const std::string& name,
                          int channelTolerance = 24, double pixelFraction = 0.004);

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);
// The names of the folder's entries, sorted; none when it cannot be read.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

}  // namespace pelmar::test
