#include "compress/core/ArchiveCompression.h"

#include "compress/core/ChildProcess.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/Dispatch.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/MediaKind.h"
#include "compress/core/PdfCompression.h"
#include "compress/core/Scratch.h"
#include "platform/core/Modules.h"
#include "shell/core/ImageFiles.h"

#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

constexpr std::uint64_t kMaxEntries = 20000;
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t(4) << 30;
// Unpacked sizes up to this are harmless whatever the ratio: text and
// office documents can pack tighter than 100 to 1.
constexpr std::uint64_t kRatioCheckedAbove = std::uint64_t(256) << 20;
constexpr std::uint64_t kMaxExpansion = 100;
constexpr std::int64_t kSqueezeAbove = 4096;
constexpr auto kToolLimit = std::chrono::minutes(10);
const fs::path kUnzip = "/usr/bin/unzip";
const fs::path kZip = "/usr/bin/zip";

bool unsafeName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('/') || name.startsWith('\\')) return true;
    if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
    for (const QByteArray& part : QByteArray(name).replace('\\', '/').split('/'))
        if (part == "..") return true;
    return false;
}

// The source under a fixed name in the work folder, so that no tool reads
// its name as a pattern: linked when the file system allows, else copied.
bool placeSource(int fd, const fs::path& target) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return false;
    off_t offset = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::sendfile(out, fd, &offset, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
    }
    ok = ::close(out) == 0 && ok;
    return ok;
}

// Unpacked files the owner may read and write, folders it may enter: an
// archive may carry any mode.
void ownerMayUse(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(status))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        else if (fs::is_regular_file(status))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    }
}

bool containsSymlink(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_symlink(ec)) return true;
    return bool(ec);  // a folder that cannot be walked is not trusted either
}

// Puts `replacement` in the place of `file` with the file's mode, which the
// archive stores again; on failure the file stays as it was.
void replaceKeepingMode(const fs::path& replacement, const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || ::chmod(replacement.c_str(), st.st_mode & 07777) != 0 ||
        ::rename(replacement.c_str(), file.c_str()) != 0)
        ::unlink(replacement.c_str());
}

// Writes over `file` through a sibling, so it is never half written.
void replaceWith(const fs::path& file, QByteArrayView bytes) {
    const fs::path sibling = file.parent_path() / ('.' + QUuid::createUuid().toString(QUuid::Id128).toStdString());
    if (writeScratch(sibling, bytes)) replaceKeepingMode(sibling, file);
}

// One unpacked file in its own format, smaller, or left as it is.
void squeezeInPlace(const fs::path& file, CompressionLevel level) {
    const std::int64_t before = size(file);
    if (before <= kSqueezeAbove) return;
    const std::string ext = lowerExtension(file);
    const LevelParameters& p = parameters(level);
    if (ext == "pdf") {
        const std::optional<CompressionResult> result = compressPDF(file, level, {});
        if (!result) return;
        if (result->after < before) replaceKeepingMode(result->url, file);
        discard(result->url);
        return;
    }
    if (ext != "png" && ext != "jpg" && ext != "jpeg") return;
    const std::optional<QImage> image = scaledImage(file, level);
    if (!image) return;
    std::optional<QByteArray> bytes;
    if (ext == "png") {
        bytes = palettePng(*image, level);
    } else {
        bytes = encodeJpeg(image->hasAlphaChannel() ? image->convertToFormat(QImage::Format_RGB32) : *image,
                           p.jpegQuality);
    }
    if (bytes && !bytes->isEmpty() && bytes->size() < before) replaceWith(file, *bytes);
}

bool zip(const fs::path& folder, const std::vector<std::string>& arguments) {
    // -nw: names are never patterns; every name given is fixed or absolute,
    // so none starts with "-".
    std::vector<std::string> all{"-q", "-X", "-y", "-nw"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(kZip, all, folder, kToolLimit);
}

void report(const Progress& progress, double fraction) {
    if (progress) progress(fraction);
}

}  // namespace

bool safeToUnpack(const ZipDirectory& directory, std::uint64_t archiveBytes) {
    if (directory.count > kMaxEntries || directory.entries.size() != directory.count) return false;
    std::uint64_t total = 0;
    for (const ZipEntry& entry : directory.entries) {
        if (entry.link || unsafeName(entry.name)) return false;
        if (entry.size > kMaxUnpackedBytes - total) return false;
        total += entry.size;
    }
    if (total > kMaxUnpackedBytes) return false;
    return total <= kRatioCheckedAbove || total <= kMaxExpansion * archiveBytes;
}

std::optional<CompressionResult> compressArchive(const fs::path& file, CompressionLevel level,
                                                 const Progress& progress) {
    const auto zipModule = module<ZipModule>();
    if (!zipModule) return std::nullopt;
    const std::expected<FileHandle, FileProblem> handle = openRegular(file);
    if (!handle) return std::nullopt;
    const std::optional<WorkFolder> work = WorkFolder::make("pelmar-zip-");
    if (!work) return std::nullopt;
    const fs::path source = *work / "source.zip", in = *work / "in";
    if (!placeSource(handle->get(), source) || ::mkdir(in.c_str(), 0700) != 0) return std::nullopt;

    // What the archive holds is checked before anything is unpacked.
    const std::expected<FileHandle, FileProblem> placed = openRegular(source);
    if (!placed) return std::nullopt;
    const std::optional<ZipDirectory> directory = (*zipModule)->directory(placed->get(), kMaxEntries);
    if (!directory || !safeToUnpack(*directory, std::uint64_t(size(source)))) return std::nullopt;
    std::uint64_t largest = 0;
    for (const ZipEntry& entry : directory->entries) largest = std::max(largest, entry.size);
    // Fixed names relative to the work folder: unzip reads its archive's
    // name as a pattern. No file may outgrow what the directory declares,
    // should it lie.
    if (!runProgram(kUnzip, {"-qq", "-o", "source.zip", "-d", "in"}, work->path(), kToolLimit, largest + 1))
        return std::nullopt;
    ownerMayUse(in);
    if (containsSymlink(in)) return std::nullopt;
    report(progress, 0.1);

    const std::vector<fs::path> files = expand({in}, kMaxEntries);
    for (std::size_t i = 0; i < files.size(); ++i) {
        squeezeInPlace(files[i], level);
        report(progress, double(i + 1) * 0.8 / double(std::max<std::size_t>(files.size(), 1)) + 0.1);
    }

    const std::string ext = lowerExtension(file);
    const std::string out = "../out." + ext;  // from "in", where entry names start
    std::error_code ec;
    const bool packed = fs::is_regular_file(fs::symlink_status(in / "mimetype", ec))
                            ? zip(in, {"-0", out, "mimetype"}) && zip(in, {"-9", "-r", out, ".", "-x", "mimetype"})
                            : zip(in, {"-9", "-r", out, "."});
    if (!packed) return std::nullopt;
    const std::optional<fs::path> result =
        adoptScratch(*work / ("out." + ext), file.stem().string() + "-compressed", ext);
    if (!result) return std::nullopt;
    report(progress, 1.0);
    std::optional<CompressionResult> kept = keepIfSmaller(*result, file);
    if (!kept) discard(*result);
    return kept;
}

std::optional<CompressionResult> zipFile(const fs::path& file, const Progress& progress) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (ec) return std::nullopt;
    const std::optional<WorkFolder> work = WorkFolder::make("pelmar-zip-");
    if (!work) return std::nullopt;
    if (!zip(work->path(), {"-9", "-j", "out.zip", absolute.string()})) return std::nullopt;
    const std::optional<fs::path> result = adoptScratch(*work / "out.zip", file.filename().string(), "zip");
    if (!result) return std::nullopt;
    report(progress, 1.0);
    std::optional<CompressionResult> kept = keepIfSmaller(*result, file);
    if (kept && double(kept->after) <= 0.9 * double(kept->before)) return kept;
    discard(*result);
    return std::nullopt;
}

}  // namespace pelmar::Capture
