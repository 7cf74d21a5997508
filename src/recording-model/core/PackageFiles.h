#pragma once

// Inside the recording model only: the file operations of the package code,
// on descriptors, so that a checked file is the file that is used.

#include <QString>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::package_files {

// An owned descriptor, closed on destruction.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_;
};

// Opens a folder (following links) for the *At calls below; errno on failure.
std::expected<FileHandle, int> openFolder(const std::filesystem::path& folder);

// Opens the regular file `name` directly inside the folder `dir` for reading.
// A link, a FIFO, a device or a folder under that name is refused without
// blocking (and, but for a race, without being opened): ELOOP for a link,
// EINVAL for anything else that is not a regular file.
std::expected<FileHandle, int> openRegularAt(int dir, std::string_view name);

// Reads the whole regular file `name` in `dir`, refusing one larger than
// `limit` bytes. The error is the reason, ready for "could not be read: ".
std::expected<std::string, QString> readRegularAt(int dir, std::string_view name, std::int64_t limit);

// The regular file `name` in `dir` opened to be read piece by piece, with
// the refusals of readRegularAt: for a large file that a parser goes through
// once, which then never sits in memory whole (nor costs the memory's
// first touch). A read error, or the file growing past `limit` while it is
// read, ends the bytes early; failure() then gives the reason, and keeps
// doing so. It can go back to its start, and only there.
class RegularFileReader final : public std::streambuf {
public:
    static std::expected<RegularFileReader, QString> open(int dir, std::string_view name, std::int64_t limit);
    RegularFileReader(RegularFileReader&& other) noexcept;
    RegularFileReader& operator=(RegularFileReader&&) = delete;

    const std::optional<QString>& failure() const { return failure_; }

protected:
    int_type underflow() override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    RegularFileReader(FileHandle file, std::int64_t limit);

    FileHandle file_;
    std::int64_t limit_;
    std::int64_t read_ = 0;
    std::vector<char> piece_;
    std::optional<QString> failure_;
};

// Writes `bytes` to `file` through a hidden temporary sibling that is flushed
// and renamed into place. The error is errno; the old file stays and the
// temporary is removed.
std::expected<void, int> replaceAtomically(const std::filesystem::path& file, std::string_view bytes);

// replaceAtomically in two steps, so that the writing and flushing can
// happen while the caller still waits for what the file depends on: the
// bytes under a hidden temporary name beside `file`, flushed, not yet in
// place. Dropped uncommitted, the temporary is removed.
class StagedFile {
public:
    static std::expected<StagedFile, int> write(const std::filesystem::path& file, std::string_view bytes);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    ~StagedFile();

    // Renames it into place; errno on failure (the temporary then removed).
    std::expected<void, int> commit();
    // Flushes the folder, so that the new name survives a crash.
    void flushFolder();

private:
    StagedFile() = default;
    void discard();

    FileHandle dir_;
    std::string temporary_;  // empty once committed or removed
    std::string name_;
};

}  // namespace pelmar::package_files
