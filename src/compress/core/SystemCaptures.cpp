/*
 * Finds the desktop's screenshots and recordings by name and type, and tells when a new one has
 * stopped growing. listing() reads the folders that places() chose, and its entries feed Settling.
 * begin() has to come before the first poll(), or captures that were already there would be handed
 * over as new. From then on a path moves from pending_, which holds its last size, to seen_, which
 * it leaves only at the next begin().
 */
#include "compress/core/SystemCaptures.h"

#include "compress/core/MediaKind.h"

#include <QStringList>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace pelmar::SystemCaptures {

namespace {

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool hasCaptureName(std::string_view name) {
    return name.starts_with("Screenshot") || name.starts_with("Screen Recording") || name.starts_with("Screencast");
}

// The captures of one folder, by name.
void list(const fs::path& folder, const Skip& skip, std::vector<Entry>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;  // an unreadable or missing folder lists nothing
    std::vector<Entry> found;
    std::string path = folder.native() + '/';
    // One string serves all entries: it is cut back to the folder and its slash before each name
    // is added.
    const std::size_t stem = path.size();
    while (const dirent* entry = ::readdir(dir)) {
        // Most entries are decided by the directory's type field and the
        // name, without a stat or a type lookup.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!hasCaptureName(entry->d_name)) continue;
        path.resize(stem);
        path += entry->d_name;
        // `skip` is asked first, which spares the files it names the type lookup in kindOf().
        if (skip(path) || !kindOf(entry->d_name)) continue;
        // Gives the size, and also decides entries of unknown type: a folder or link among them is
        // not a regular file and is dropped.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            found.push_back({path, -1});
        else if (S_ISREG(st.st_mode))
            found.push_back({path, std::int64_t(st.st_size)});
    }
    ::closedir(dir);
    // readdir promises no order. Only this folder's finds are sorted, so those already in `out`
    // keep their place.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

Places places(const fs::path& pictures, const fs::path& videos) {
    const fs::path screenshots = pictures / "Screenshots";
    return {isFolder(screenshots) ? screenshots : pictures, videos / "Screencasts"};
}

std::optional<Kind> kindOf(const std::string& name) {
    if (!hasCaptureName(name)) return std::nullopt;
    const QMimeType type = mimeTypeOfExtension(lowerExtension(name));
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    QStringList names = type.allAncestors();
    // The type's own name is tried before its ancestors, so a type under another heading can still
    // count through a parent.
    names.prepend(type.name());
    for (const QString& each : names) {
        if (each.startsWith(u"image/")) return Kind::screenshot;
        if (each.startsWith(u"video/")) return Kind::recording;
    }
    return std::nullopt;
}

std::vector<Entry> listing(const Places& places, const Skip& skip) {
    std::vector<Entry> entries;
    list(places.screenshots, skip, entries);
    // The same folder read twice would list each file twice, and poll() would take the second
    // entry for a second look and settle it at once.
    if (places.recordings != places.screenshots) list(places.recordings, skip, entries);
    return entries;
}

void Settling::begin(const std::vector<Entry>& present) {
    // This also forgets the files given to remember(), so they must be named again unless
    // `present` holds them.
    seen_.clear();
    pending_.clear();
    for (const Entry& entry : present) seen_.insert(entry.path.native());
}

std::vector<fs::path> Settling::poll(const std::vector<Entry>& listing,
                                     const std::function<bool(const fs::path&)>& beingWritten) {
    std::vector<fs::path> settled;
    for (const Entry& entry : listing) {
        const std::string& path = entry.path.native();
        // Empty and unreadable files are passed over without being marked as seen, so a later poll
        // can still take them.
        if (seen_.contains(path) || entry.size < 1) continue;
        const auto waiting = pending_.find(path);
        // With sizes 0, 500, 800 and 800 over four polls, the file settles at the fourth.
        // `beingWritten` is asked only once the size has held.
        if (waiting != pending_.end() && waiting->second == entry.size && !beingWritten(entry.path)) {
            pending_.erase(waiting);
            seen_.insert(path);
            settled.push_back(entry.path);
        } else {
            // A file still being written keeps its size here, so the next poll can settle it.
            pending_[path] = entry.size;
        }
    }
    return settled;
}

}  // namespace pelmar::SystemCaptures
