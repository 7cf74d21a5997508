/*
 * Hands out private places for temporary files and clears them away again. scratchFile() makes a
 * fresh folder and names a file in it, which the caller or adoptScratch() and scratchCopy() then
 * fill; discard() undoes this, file first and folder second. A WorkFolder lies directly in the
 * scratch root and goes with its object. The root is asked for again on each use, and
 * purgeOldScratch() removes by age what was left behind.
 */
#include "compress/core/Scratch.h"

#include "compress/core/EnginePlaces.h"
#include "compress/core/FileTree.h"
#include "platform/core/Clock.h"
#include "platform/core/Folders.h"

#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

constexpr auto kScratchAge = std::chrono::hours(3 * 24);

std::expected<fs::path, std::string> scratchRootOrProblem() {
    const EnginePlaces places = enginePlaces();
    // Tested first because the root comes from a callable that may not have been set.
    if (!places.scratchRoot) return std::unexpected(std::string("no scratch folder is set up"));
    return places.scratchRoot();
}

std::optional<fs::path> scratchRoot() {
    auto root = scratchRootOrProblem();
    if (!root) return std::nullopt;
    return *root;
}

std::expected<fs::path, std::string> scratchOrProblem() {
    const std::expected<fs::path, std::string> root = scratchRootOrProblem();
    if (!root) return root;
    // A problem here is passed on as it is, so scratchProblem() can report the reason of either
    // step.
    return Folders::privateFolder(*root / "pelmar-work");
}

// An upper-case UUID with hyphens, as folder names take it.
std::string freshUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// Gives the owner every right on the folders below `path` (an archive may
// hold folders that cannot be entered), links never followed.
void makeRemovable(const fs::path& path) {
    struct stat st {};
    // lstat sees a link as a link, so the recursion stops there and the rights of its target stay
    // as they are.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(path.c_str(), 0700);
    // The rights are set before the listing, since a folder that cannot be read would not reveal
    // the folders inside it.
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) makeRemovable(it->path());
}

}  // namespace

std::optional<fs::path> scratch() {
    auto folder = scratchOrProblem();
    if (!folder) return std::nullopt;
    return *folder;
}

std::optional<std::string> scratchProblem() {
    auto folder = scratchOrProblem();
    if (folder) return std::nullopt;
    return folder.error();
}

std::optional<fs::path> scratchFile(const std::string& base, const std::string& ext) {
    const std::optional<fs::path> folder = scratch();
    if (!folder) return std::nullopt;
    const fs::path unique = *folder / freshUuid();
    // mkdir fails on a name that exists, so the folder is new and nothing in it can clash with the
    // file.
    if (::mkdir(unique.c_str(), 0700) != 0) return std::nullopt;
    return unique / (base + "." + ext);
}

std::optional<fs::path> adoptScratch(const fs::path& file, const std::string& base, const std::string& ext) {
    const std::optional<fs::path> out = scratchFile(base, ext);
    if (!out) return std::nullopt;
    // The file may replace a user's original moments later; its bytes must be on disk first.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!flushed || ::rename(file.c_str(), out->c_str()) != 0) {
        // The source file stays where it was; discard() finds nothing at `out` and removes just
        // the empty folder.
        discard(*out);
        return std::nullopt;
    }
    return out;
}

std::optional<fs::path> scratchCopy(const fs::path& file) {
    const std::optional<fs::path> folder = scratch();
    if (!folder) return std::nullopt;
    std::error_code ec;
    // Both paths are resolved first, so a link on the way does not hide where the file lies. A
    // file inside gives something like "U/a.png", one outside begins with "..", and the folder
    // itself gives ".".
    const fs::path inside = fs::weakly_canonical(file, ec).lexically_relative(fs::weakly_canonical(*folder, ec));
    if (!ec && !inside.empty() && *inside.begin() != ".." && *inside.begin() != ".") return file;
    const std::string ext = file.extension().string();
    const std::optional<fs::path> out = scratchFile(file.stem().string(), ext.empty() ? ext : ext.substr(1));
    if (!out) return std::nullopt;
    // scratchFile() puts a dot even before an empty extension, so "README" would become "README.";
    // such a file takes its full name instead.
    const fs::path copy = ext.empty() ? out->parent_path() / file.filename() : *out;
    if (!fs::copy_file(file, copy, ec) || ec) {
        discard(copy);
        return std::nullopt;
    }
    return copy;
}

std::optional<WorkFolder> WorkFolder::make(const std::string& prefix) {
    const std::optional<fs::path> root = scratchRoot();
    if (!root) return std::nullopt;
    // purgeOldScratch() knows these folders by the prefixes "pelmar-pdf-" and "pelmar-zip-"; a new
    // prefix must be added there, or folders left by a crash stay.
    fs::path path = *root / (prefix + freshUuid());
    if (::mkdir(path.c_str(), 0700) != 0) return std::nullopt;
    return WorkFolder(std::move(path));
}

WorkFolder::~WorkFolder() {
    // A moved-from object has an empty path and owns nothing.
    if (path_.empty()) return;
    std::error_code ec;
    if (fs::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || ec) {  // removes links, never their targets
        // The plain removal failed, perhaps at a folder without rights; they are restored for one
        // more try, whose errors are ignored.
        makeRemovable(path_);
        fs::remove_all(path_, ec);
    }
}

bool writeScratch(const fs::path& file, QByteArrayView bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Returns before the unlink below, so a file that already had this name is kept.
    if (fd < 0) return false;
    const char* data = bytes.data();
    auto left = static_cast<std::size_t>(bytes.size());
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the bytes, so the loop goes on from there; a result of 0
        // counts as failure and cannot loop forever.
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The file may replace a user's original moments later; its bytes must be on disk first.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failure, and its own error
    // counts as well.
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(file.c_str());
    return ok;
}

std::int64_t size(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

void discard(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    const fs::path folder = file.parent_path();
    // For "pelmar-work/U/a.svg" the folder U goes. A file directly in "pelmar-work" has the
    // scratch root as its grandparent, so the shared folder stays.
    if (folder.parent_path().filename() == "pelmar-work") ::rmdir(folder.c_str());  // only when empty
}

void purgeOldScratch() {
    const std::optional<fs::path> root = scratchRoot();
    if (!root) return;
    const Clock::TimePoint cutoff = Clock::current().now() - kScratchAge;
    const auto old = [cutoff](const FileTree::Entry& entry) { return entry.modified < cutoff; };
    FileTree::removeEntries(*root / "pelmar-work", old);
    // The root may hold other things, so here the name must match as well as the age.
    FileTree::removeEntries(*root, [&old](const FileTree::Entry& entry) {
        return (entry.name.starts_with("pelmar-pdf-") || entry.name.starts_with("pelmar-zip-")) && old(entry);
    });
}

}  // namespace pelmar::Capture
