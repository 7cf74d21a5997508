#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The rules of the watcher over the desktop's own screenshots and screen
// recordings: where they are saved, which files are captures, and when a new
// one is complete. Pure apart from listing the folders it is given.
namespace pelmar::SystemCaptures {

enum class Kind { screenshot, recording };

// Where the desktop's tools save: GNOME (42 on) puts screenshots in
// <Pictures>/Screenshots, older tools in <Pictures> itself; its recorder
// puts screencasts in <Videos>/Screencasts.
struct Places {
    std::filesystem::path screenshots;
    std::filesystem::path recordings;
    bool operator==(const Places&) const = default;
};
Places places(const std::filesystem::path& pictures, const std::filesystem::path& videos);

// A capture's kind by its name: it begins with "Screenshot", "Screen
// Recording" or "Screencast" (case as written) and its extension names a
// picture type (screenshot) or a movie type (recording).
std::optional<Kind> kindOf(const std::string& name);

struct Entry {
    std::filesystem::path path;
    std::int64_t size = 0;  // -1 when it could not be read
    bool operator==(const Entry&) const = default;
};

// Whether to leave out the file at this path (its native form) unread.
using Skip = std::function<bool(const std::string& path)>;

// The captures in both folders, each folder in name order: regular files,
// never links. Files that `skip` names are left out before anything is
// read of them.
std::vector<Entry> listing(const Places& places, const Skip& skip);

// Which new captures are complete. A file is settled when two polls in a
// row saw the same non-zero size and no program is writing it; it is then
// handed over once and never again. Files are known by their full paths.
class Settling {
public:
    // Everything listed now is old and never handed over; nothing waits.
    void begin(const std::vector<Entry>& present);
    // One poll of the current listing; the files settled now.
    std::vector<std::filesystem::path> poll(const std::vector<Entry>& listing,
                                            const std::function<bool(const std::filesystem::path&)>& beingWritten);
    // A file that must never be handed over (a compression's result).
    void remember(const std::filesystem::path& file) { seen_.insert(file.native()); }
    bool isSeen(const std::string& path) const { return seen_.contains(path); }

private:
    // By the paths' native strings: a folder of thousands of old captures is
    // looked up on every poll.
    std::unordered_set<std::string> seen_;
    std::unordered_map<std::string, std::int64_t> pending_;
};

}  // namespace pelmar::SystemCaptures
