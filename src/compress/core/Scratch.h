#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace pelmar::Capture {

// "pelmar-work" in the private scratch root: compressor and converter outputs
// in folders of their own, the editor's copy files directly inside. Made
// (0700) whenever asked for; nothing when the root is not ours or cannot be
// made.
std::optional<std::filesystem::path> scratch();
// Why the scratch folder cannot be used now; nothing when it can.
std::optional<std::string> scratchProblem();

// <base>.<ext> in a new folder of the scratch folder named by a fresh
// upper-case UUID. The file itself is not created.
std::optional<std::filesystem::path> scratchFile(const std::string& base, const std::string& ext);

// Writes `bytes` as a new file readable by the user only, flushed to disk.
// Never replaces anything; a failed write leaves no file.
bool writeScratch(const std::filesystem::path& file, QByteArrayView bytes);

// The size in bytes of the file at `file` (links followed), 0 for a folder,
// a missing file or any error.
std::int64_t size(const std::filesystem::path& file);

// Deletes a compressor's output that is not kept, with its scratch folder
// when that is left empty. Errors are ignored.
void discard(const std::filesystem::path& file);

// Moves a finished file of the same file system into a new scratch folder as
// <base>.<ext> and flushes it to disk; nothing, and no folder left, when
// that fails.
std::optional<std::filesystem::path> adoptScratch(const std::filesystem::path& file, const std::string& base,
                                                  const std::string& ext);

// A copy of `file` under its own name in a new scratch folder, for work
// that must leave the file alone; the file itself when it already lies in
// the scratch folder. Nothing when the copy cannot be made.
std::optional<std::filesystem::path> scratchCopy(const std::filesystem::path& file);

// A compressor's private work folder "<prefix><UUID>" in the scratch root
// (0700), deleted with everything inside, links never followed, when the
// object goes.
class WorkFolder {
public:
    // Nothing when the scratch root is not ours or the folder cannot be made.
    static std::optional<WorkFolder> make(const std::string& prefix);
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Deletes what lies in the scratch folder, and work folders of the scratch
// root, untouched for more than 3 days. Nothing else empties it.
void purgeOldScratch();

}  // namespace pelmar::Capture
