#include "shell/core/CaptureLibrary.h"

#include "platform/core/Folders.h"
#include "shell/core/CaptureLibraryDetail.h"
#include "shell/core/PngEncoder.h"
#include "shell/core/RecentIndex.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace detail {

int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace detail

using detail::writeAll;

namespace {

constexpr int kMaxScreenshotAttempts = 99;
constexpr std::size_t kChunk = 256 * 1024;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

class UniqueDir {
public:
    explicit UniqueDir(DIR* dir) : dir_(dir) {}
    ~UniqueDir() {
        if (dir_) ::closedir(dir_);
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
#else
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, 1 /* RENAME_NOREPLACE */));
#endif
}

bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// Recording packages are kept apart from the listing; the extension is matched
// exactly, so "take.PELMARPROJ" is an ordinary entry.
bool isPackage(const std::string& name) { return fs::path(name).extension() == ".pelmarproj"; }

bool somethingAt(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    detail::forEachEntry(folder, [&](int, const std::string& name) { names.push_back(name); });
    return names;
}

// Something at the path, even a plain file or an unwritable folder, is left as
// it is; writes into it then fail on their own.
void ensureWritable(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
}

std::vector<fs::path> retiredFolders() {
    const fs::path support = Folders::applicationSupport();
    return {support / "Vorin/Library", support / "Lumetra/Library", Folders::home() / "Pictures/Lumetra"};
}


// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
// Returns the count, or -1 on an error.
ssize_t readFully(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies the whole of `source` (from its start) to the current position of `target`.
int copyContents(int source, int target) {
    off_t offset = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(source, &offset, target, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return errno;
            kernelCopy = false;  // go on by hand from where the kernel stopped
            buffer.resize(kChunk);
        }
        const ssize_t n = readFully(source, buffer.data(), buffer.size(), offset);
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int error = writeAll(target, buffer.data(), static_cast<std::size_t>(n))) return error;
        offset += n;
    }
}

// Whether the candidate is a regular file with exactly the source's bytes.
// Sizes are compared first, so files of different sizes are never read.
bool sameContents(int source, off_t sourceSize, const fs::path& candidate) {
    UniqueFd other(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!other.valid()) return false;
    struct stat st {};
    if (::fstat(other.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != sourceSize) return false;
    std::vector<char> a(kChunk), b(kChunk);
    for (off_t offset = 0;;) {
        const ssize_t na = readFully(source, a.data(), a.size(), offset);
        const ssize_t nb = readFully(other.get(), b.data(), b.size(), offset);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(na)) != 0) return false;
        offset += na;
    }
}

}  // namespace

namespace detail {

Clock::TimePoint fromStatx(const statx_timestamp& t) {
    // Far outside what a real file carries, and beyond what the clock can hold.
    constexpr std::int64_t kLimit = 9'000'000'000;
    if (t.tv_sec > kLimit || t.tv_sec < -kLimit) return Clock::TimePoint::min();
    return Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

bool isListed(const std::string& name) { return !isHidden(name) && !isPackage(name); }

bool forEachEntry(const fs::path& folder, const std::function<void(int dirFd, const std::string&)>& each) {
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir.get()) return false;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        each(fd, name);
    }
    return true;
}

void sortRecent(std::vector<RecentEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const RecentEntry& a, const RecentEntry& b) {
        if (a.added != b.added) return a.added > b.added;
        // std::string compares as unsigned bytes, which for UTF-8 is code-point order.
        return a.url.filename().native() > b.url.filename().native();
    });
}

std::expected<std::size_t, int> writeNew(const fs::path& dir, const std::vector<std::string>& names,
                                         const std::function<int(int fd)>& fill, WriteRoute route) {
    if (names.empty()) return std::unexpected(EINVAL);
    for (const std::string& name : names)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return std::unexpected(EINVAL);
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) return std::unexpected(errno);

    if (route == WriteRoute::automatic) {
        UniqueFd fd(::openat(dirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
        if (fd.valid()) {
            if (const int error = fill(fd.get())) return std::unexpected(error);
            if (::fsync(fd.get()) != 0) return std::unexpected(errno);
            std::array<char, 64> proc{};
            std::snprintf(proc.data(), proc.size(), "/proc/self/fd/%d", fd.get());
            // Each link either names the finished file or fails because the name is taken.
            std::size_t i = 0;
            for (; i < names.size(); ++i) {
                if (::linkat(AT_FDCWD, proc.data(), dirFd.get(), names[i].c_str(), AT_SYMLINK_FOLLOW) == 0) return i;
                if (errno != EEXIST) break;
            }
            if (i == names.size()) return std::unexpected(EEXIST);
            const int error = errno;
            // Without /proc the unnamed file cannot be given a name; use a sibling.
            if (error != ENOENT || ::access("/proc/self/fd", X_OK) == 0) return std::unexpected(error);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return std::unexpected(errno);
        }
    }

    std::string pattern = (dir / ".pelmar-XXXXXX").string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    const std::string temporary = fs::path(pattern).filename().string();
    int error = 0;
    if (::fchmod(fd.get(), 0644) != 0) error = errno;
    if (!error) error = fill(fd.get());
    if (!error && ::fsync(fd.get()) != 0) error = errno;
    for (std::size_t i = 0; !error && i < names.size(); ++i) {
        const char* name = names[i].c_str();
        if (renameNoReplace(dirFd.get(), temporary.c_str(), dirFd.get(), name) == 0) return i;
        // A file system without no-replace renames: a hard link refuses to replace just as well.
        if (errno == EINVAL && ::linkat(dirFd.get(), temporary.c_str(), dirFd.get(), name, 0) == 0) {
            ::unlinkat(dirFd.get(), temporary.c_str(), 0);
            return i;
        }
        if (errno != EEXIST) error = errno;
    }
    ::unlinkat(dirFd.get(), temporary.c_str(), 0);
    return std::unexpected(error ? error : EEXIST);
}

std::expected<fs::path, CaptureError> saveEncoded(const QByteArray& png, WriteRoute route) {
    const std::string base = "pelmar " + stamp(Clock::current().now()).toStdString();
    std::vector<std::string> names;
    names.reserve(kMaxScreenshotAttempts);
    for (int attempt = 1; attempt <= kMaxScreenshotAttempts; ++attempt)
        names.push_back(base + (attempt == 1 ? "" : '-' + std::to_string(attempt)) + ".png");
    const fs::path folder = libraryFolder();
    const auto fill = [&png](int fd) { return writeAll(fd, png.constData(), static_cast<std::size_t>(png.size())); };
    const std::expected<std::size_t, int> taken = writeNew(folder, names, fill, route);
    if (taken) return folder / names[*taken];
    // Every name of the second taken is the rule itself, not a system failure.
    if (taken.error() == EEXIST) return std::unexpected(CaptureError{Failure::encode, {}});
    const QString reason = QString::fromLocal8Bit(std::generic_category().message(taken.error()));
    return std::unexpected(CaptureError{writeFailure(taken.error()), reason + u'.', folder});
}

bool isOwnTemporary(const std::string& name) {
    constexpr std::string_view prefix = ".pelmar-";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    // mkostemp's letters: ASCII letters and digits, whatever the locale.
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool isOwnExportPart(const std::string& name) {
    constexpr std::string_view suffix = ".part";
    constexpr std::size_t tag = 8;
    // "." + at least one character + "." + tag + suffix
    if (name.size() < 3 + tag + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return false;
    const std::size_t digits = name.size() - suffix.size() - tag;
    if (name[digits - 1] != '.') return false;
    return std::all_of(name.begin() + std::ptrdiff_t(digits), name.end() - std::ptrdiff_t(suffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool moveNoReplace(const fs::path& from, const fs::path& to, MoveRoute route) {
    if (route == MoveRoute::automatic) {
        if (renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) return true;
        if (errno != EXDEV) return false;
    }
    if (somethingAt(to)) return false;

    // Across file systems: copy into a hidden folder beside the destination, give
    // the copy its name without replacing anything, and only then delete the source.
    std::string pattern = (to.parent_path() / ".pelmar-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    const fs::path staging = pattern;
    const fs::path copy = staging / to.filename();
    std::error_code ec;
    fs::copy(from, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
        UniqueFd stagingFd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!stagingFd.valid() || ::syncfs(stagingFd.get()) != 0) ec = std::error_code(errno, std::generic_category());
    }
    if (!ec && renameNoReplace(AT_FDCWD, copy.c_str(), AT_FDCWD, to.c_str()) != 0)
        ec = std::error_code(errno, std::generic_category());
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (ec) return false;
    fs::remove_all(from, ignored);
    return true;
}

}  // namespace detail

fs::path libraryFolder() {
    fs::path folder = Folders::home() / "Pictures/pelmar";
    ensureWritable(folder);
    return folder;
}

fs::path supportFolder() { return Folders::applicationSupport() / "pelmar"; }

QString stamp(Clock::TimePoint time) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HHmmss"));
}

std::expected<fs::path, CaptureError> save(const QImage& image) {
    if (image.isNull()) return std::unexpected(CaptureError{Failure::encode, {}});
    const std::optional<QByteArray> encoded = encodePng(image);
    if (!encoded || encoded->isEmpty()) return std::unexpected(CaptureError{Failure::encode, {}});
    return detail::saveEncoded(*encoded, detail::WriteRoute::automatic);
}

std::optional<fs::path> archive(const fs::path& source) {
    // Non-blocking only so that opening a FIFO cannot hang; it is refused below.
    UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!input.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(input.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    // Only the last extension counts: archive.tar.gz has the stem archive.tar.
    const fs::path fileName = source.filename();
    const std::string stem = fileName.stem().string();
    std::string extension = fileName.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty()) extension = "png";

    const fs::path folder = libraryFolder();
    const fs::path first = folder / (stem + "." + extension);
    if (sameContents(input.get(), st.st_size, first)) return first;

    std::string name;
    for (long n = 1;; ++n) {
        name = n == 1 ? stem + "." + extension : stem + "-" + std::to_string(n) + "." + extension;
        struct stat taken {};
        if (::lstat((folder / name).c_str(), &taken) == 0) continue;
        if (errno != ENOENT) return std::nullopt;  // an unusable name or folder; no number helps
        break;
    }
    // A concurrent import may take the name first; the copy never replaces it.
    if (!detail::writeNew(folder, {name}, [&input](int fd) { return copyContents(input.get(), fd); }))
        return std::nullopt;
    return folder / name;
}

std::vector<fs::path> recent(int limit) {
    const fs::path folder = libraryFolder();
    if (limit <= 0) return {};
    return detail::RecentIndex::shared().newest(folder, limit);
}

int libraryCount() {
    int count = 0;
    detail::forEachEntry(libraryFolder(), [&](int, const std::string& name) {
        if (detail::isListed(name)) ++count;
    });
    return count;
}

int clearLibrary() {
    const fs::path folder = libraryFolder();
    int moved = 0;
    for (const std::string& name : entryNames(folder)) {
        if (Folders::moveToTrash(folder / name)) ++moved;
    }
    return moved;
}

int migrateOldLibrary() {
    const fs::path library = libraryFolder();
    std::error_code ec;
    fs::path libraryCanonical = fs::weakly_canonical(library, ec);
    if (ec) libraryCanonical = library.lexically_normal();

    int moved = 0;
    for (const fs::path& retired : retiredFolders()) {
        if (!somethingAt(retired)) continue;
        fs::path retiredCanonical = fs::weakly_canonical(retired, ec);
        if (ec) retiredCanonical = retired.lexically_normal();
        if (retiredCanonical == libraryCanonical) continue;
        for (const std::string& name : entryNames(retired)) {
            if (isHidden(name)) continue;
            const fs::path destination = library / name;
            struct stat st {};
            // Anything at the destination, or a destination that cannot be checked, keeps the entry where it is.
            if (::lstat(destination.c_str(), &st) == 0 || errno != ENOENT) continue;
            if (detail::moveNoReplace(retired / name, destination)) ++moved;
        }
    }
    return moved;
}

namespace {

// A movie an export was writing when it was killed: a day old and not
// locked by an export still running. Taken only as a regular file of ours.
bool removeStaleExportPart(const fs::path& path, Clock::TimePoint cutoff) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx sx {};
    const bool stale = ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_UID | STATX_MTIME, &sx) == 0 &&
                       S_ISREG(sx.stx_mode) && sx.stx_uid == ::geteuid() &&
                       detail::fromStatx(sx.stx_mtime) <= cutoff && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = stale && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

int removeStaleTemporaries() {
    const fs::path folder = libraryFolder();
    // Younger ones may belong to a save still under way in another process.
    const Clock::TimePoint cutoff = Clock::current().now() - std::chrono::minutes(1);
    // An export can run for hours; its lock says whether it still does.
    const Clock::TimePoint partCutoff = Clock::current().now() - std::chrono::hours(24);
    int removed = 0;
    for (const std::string& name : entryNames(folder)) {
        if (detail::isOwnExportPart(name)) {
            removed += removeStaleExportPart(folder / name, partCutoff);
            continue;
        }
        if (!detail::isOwnTemporary(name)) continue;
        const fs::path path = folder / name;
        struct statx sx {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_MTIME, &sx) != 0 ||
            sx.stx_uid != ::geteuid() || detail::fromStatx(sx.stx_mtime) > cutoff)
            continue;
        std::error_code ec;
        if (S_ISREG(sx.stx_mode))
            removed += ::unlink(path.c_str()) == 0;
        else if (S_ISDIR(sx.stx_mode))  // the staging folder of a move across file systems
            removed += fs::remove_all(path, ec) > 0 && !ec;
    }
    return removed;
}

}  // namespace pelmar::Capture
