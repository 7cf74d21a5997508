/*
 * Reads files of a folder under a size limit and replaces files so that the old content stays
 * until the new is complete. Both ways of reading, the whole file as a string or a stream buffer
 * fed piece by piece, open through the same checks, which admit regular files alone, and count the
 * bytes again as they arrive. Writing goes through StagedFile in a fixed order: write a temporary
 * beside the target, flush it, rename it over the target, then flush the folder. Handles own their
 * descriptors, and a staged file that is never committed removes its temporary when destroyed.
 */
#include "recording-model/core/PackageFiles.h"

#include "recording-model/core/RecordingError.h"

#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pelmar::package_files {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test, assigning a handle to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership without closing: the caller must close the descriptor or put it in another
// handle.
int FileHandle::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileHandle::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<FileHandle, int> openFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return FileHandle(fd);
}

std::expected<FileHandle, int> openRegularAt(int dir, std::string_view name) {
    // The system calls need a terminating zero, which a string_view does not promise.
    const std::string path(name);
    struct stat st {};
    // Looked at first, so that a FIFO or a device is never opened at all.
    if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    // ELOOP and EINVAL are told apart because openToRead turns them into different messages.
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    // Checked again on the open file: something swapped in meanwhile is refused.
    FileHandle file(::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // O_NOFOLLOW makes a link swapped in since the first look fail here, and O_NONBLOCK keeps the
    // open from waiting on a FIFO that took the file's place.
    if (!file.valid()) return std::unexpected(errno);
    if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    return file;
}

namespace {

QString tooLarge(std::int64_t limit) { return QStringLiteral("it is larger than %1 MiB").arg(limit >> 20); }

// The file opened and measured, refused when it is no regular file or
// larger than `limit`.
std::expected<std::pair<FileHandle, std::int64_t>, QString> openToRead(int dir, std::string_view name,
                                                                       std::int64_t limit) {
    std::expected<FileHandle, int> file = openRegularAt(dir, name);
    if (!file) {
        if (file.error() == ELOOP) return std::unexpected(QStringLiteral("it is a symbolic link"));
        if (file.error() == EINVAL) return std::unexpected(QStringLiteral("it is not a regular file"));
        return std::unexpected(RecordingError::reason(file.error()));
    }
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(RecordingError::reason(errno));
    // A file of exactly `limit` bytes is still accepted.
    if (st.st_size > limit) return std::unexpected(tooLarge(limit));
    return std::pair(std::move(*file), std::int64_t(st.st_size));
}

}  // namespace

std::expected<std::string, QString> readRegularAt(int dir, std::string_view name, std::int64_t limit) {
    std::expected<std::pair<FileHandle, std::int64_t>, QString> opened = openToRead(dir, name, limit);
    if (!opened) return std::unexpected(opened.error());
    const FileHandle& file = opened->first;
    const std::int64_t size = opened->second;
    std::string bytes;
    // The spare byte lets an unchanged file finish without growing the buffer: 100 bytes fill 100
    // of 101, and the next read returns 0.
    bytes.resize(std::size_t(size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file grew after it was measured.
            if (std::int64_t(bytes.size()) > limit) return std::unexpected(tooLarge(limit));
            // One byte beyond the limit is enough to prove the file too large, so the buffer never
            // grows past that.
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, std::size_t(limit) + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(RecordingError::reason(errno));
        }
        if (got == 0) break;
        filled += std::size_t(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::expected<RegularFileReader, QString> RegularFileReader::open(int dir, std::string_view name, std::int64_t limit) {
    std::expected<std::pair<FileHandle, std::int64_t>, QString> opened = openToRead(dir, name, limit);
    if (!opened) return std::unexpected(opened.error());
    return RegularFileReader(std::move(opened->first), limit);
}

RegularFileReader::RegularFileReader(FileHandle file, std::int64_t limit) : file_(std::move(file)), limit_(limit) {}

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : std::streambuf(),
      file_(std::move(other.file_)),
      limit_(other.limit_),
      read_(other.read_),
      piece_(std::move(other.piece_)),
      failure_(std::move(other.failure_)) {
    // What is left of the current piece, if anything was read yet.
    if (!piece_.empty()) setg(other.eback(), other.gptr(), other.egptr());
    // Leaves `other` no pointers into a buffer it has given away.
    other.setg(nullptr, nullptr, nullptr);
}

RegularFileReader::pos_type RegularFileReader::seekpos(pos_type position, std::ios_base::openmode which) {
    // Rewinding the input to its start is the one seek supported, enough for a second pass over
    // the file; any other request reports failure.
    if (position != pos_type(0) || !(which & std::ios_base::in) || !file_.valid() ||
        ::lseek(file_.get(), 0, SEEK_SET) != 0)
        return pos_type(off_type(-1));
    // The second pass counts against the limit from zero, and dropping the current piece makes the
    // next read fetch from the file again. A recorded failure_ stays, so a reader that failed
    // keeps reporting the end.
    read_ = 0;
    setg(nullptr, nullptr, nullptr);
    return position;
}

RegularFileReader::int_type RegularFileReader::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // An error and the real end look the same to the stream; failure_ is what tells them apart.
    if (failure_ || !file_.valid()) return traits_type::eof();
    // Small enough to stay in the cache while the parser goes through it.
    constexpr std::size_t kPiece = 64 * 1024;
    piece_.resize(kPiece);
    for (;;) {
        const ssize_t got = ::read(file_.get(), piece_.data(), piece_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failure_ = RecordingError::reason(errno);
        if (got <= 0) return traits_type::eof();
        read_ += got;
        // The file grew after it was measured.
        if (read_ > limit_) {
            // The piece that crosses the limit is never handed out, since setg has not been called
            // for it.
            failure_ = tooLarge(limit_);
            return traits_type::eof();
        }
        setg(piece_.data(), piece_.data(), piece_.data() + got);
        return traits_type::to_int_type(*gptr());
    }
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than offered, so the loop goes on with the rest. On false,
        // errno still holds the reason for the caller.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

// ".pelmar-" and six letters or digits, like the library's other temporaries.
std::string temporaryName() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".pelmar-";
    // sizeof counts the terminating zero, hence the minus 1.
    for (int i = 0; i < 6; ++i) name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return name;
}

}  // namespace

std::expected<StagedFile, int> StagedFile::write(const std::filesystem::path& file, std::string_view bytes) {
    // The temporary has to share the target's folder, because a rename cannot cross file systems.
    // A bare file name has an empty parent and means the current folder.
    const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
    StagedFile staged;
    staged.name_ = file.filename().string();
    if (staged.name_.empty()) return std::unexpected(EISDIR);
    std::expected<FileHandle, int> dir = openFolder(parent);
    if (!dir) return std::unexpected(dir.error());
    staged.dir_ = std::move(*dir);

    std::string temporary;
    FileHandle out;
    // O_EXCL refuses a name that already exists, so no other file is overwritten. Just that case
    // earns another random name; any other error ends the attempt at once.
    for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
        temporary = temporaryName();
        // 0666 less the umask: the file gets the mode of any new file.
        out = FileHandle(::openat(staged.dir_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!out.valid() && errno != EEXIST) return std::unexpected(errno);
    }
    if (!out.valid()) return std::unexpected(EEXIST);
    staged.temporary_ = temporary;  // removed with `staged` from here on

    int error = 0;
    // The flush must come before the rename in commit, or a crash could leave the final name on
    // incomplete content.
    if (!writeAll(out.get(), bytes) || ::fsync(out.get()) != 0) error = errno;
    // Closed by hand to see its error, which counts unless an earlier one is already recorded.
    // release() keeps the handle from closing the same descriptor again.
    if (::close(out.release()) != 0 && !error) error = errno;
    if (error) return std::unexpected(error);
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::move(other.dir_)), temporary_(std::exchange(other.temporary_, {})), name_(std::move(other.name_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // Has to run before dir_ is replaced, since the old temporary is removed through the old
        // folder.
        discard();
        dir_ = std::move(other.dir_);
        temporary_ = std::exchange(other.temporary_, {});
        name_ = std::move(other.name_);
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (!temporary_.empty() && dir_.valid()) ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    temporary_.clear();
}

std::expected<void, int> StagedFile::commit() {
    if (temporary_.empty() || !dir_.valid()) return std::unexpected(EBADF);
    // Both names are resolved in the folder opened at the start, even if its path has changed
    // since. An existing target is replaced in one step, so a reader finds either the old file or
    // the new one.
    if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
        // Saved first, because the unlink in discard may overwrite errno.
        const int error = errno;
        discard();
        return std::unexpected(error);
    }
    // The temporary's name is gone now, so the destructor must not try to remove it. A second
    // commit fails with EBADF.
    temporary_.clear();
    return {};
}

void StagedFile::flushFolder() {
    if (dir_.valid()) ::fsync(dir_.get());
}

// An error means the target still has its old content, since nothing touches it before the rename.
// The folder flush comes after that point and its result is not reported.
std::expected<void, int> replaceAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::expected<StagedFile, int> staged = StagedFile::write(file, bytes);
    if (!staged) return std::unexpected(staged.error());
    if (std::expected<void, int> committed = staged->commit(); !committed) return committed;
    // The new name itself survives a crash once the folder is flushed.
    staged->flushFolder();
    return {};
}

}  // namespace pelmar::package_files
