// A zip archive's central directory as libzip reads it, and our judgement of
// it: an archive accepted for unpacking holds no links, no absolute or
// climbing names, at most 20,000 entries and at most 4 GiB.
#include "FuzzHarness.h"

#include "compress/core/ArchiveCompression.h"
#include "compress/modules/zip/ZipModule.h"
#include "platform/core/Modules.h"
#include "shell/core/ImageFiles.h"

#include <QList>

namespace {

// Whether unpacking `name` under a folder stays inside it, read the way
// unzip reads names: either slash separates, "." stays, ".." climbs.
bool staysInside(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('/') || name.startsWith('\\') || (name.size() >= 2 && name[1] == ':'))
        return false;
    int depth = 0;
    for (const QByteArray& part : QByteArray(name).replace('\\', '/').split('/')) {
        if (part == "..") --depth;
        else if (!part.isEmpty() && part != ".") ++depth;
        if (depth < 0) return false;
    }
    return true;
}

}  // namespace

PELMAR_FUZZ_HARNESS(archive_directory) {
    using pelmar::fuzz::expect;
    static const auto zip = pelmar::module<pelmar::ZipModule>();
    expect(zip.has_value(), "the zip module opens");

    const std::filesystem::path file = pelmar::fuzz::scratchFile("archive.zip", bytes);
    const auto handle = pelmar::Capture::openRegular(file);
    expect(handle.has_value(), "the scratch file opens");
    const auto directory = (*zip)->directory(handle->get(), 20000);
    if (!directory) return;
    expect(directory->entries.empty() || directory->entries.size() == directory->count,
           "entries are listed whole or not at all");
    if (!pelmar::Capture::safeToUnpack(*directory, bytes.size())) return;

    expect(directory->count <= 20000, "at most 20,000 entries");
    std::uint64_t total = 0;
    for (const pelmar::ZipEntry& entry : directory->entries) {
        expect(!entry.link, "no links", entry.name.toStdString());
        expect(staysInside(entry.name), "every name stays inside the folder", entry.name.toStdString());
        total += entry.size;
    }
    expect(total <= (std::uint64_t(4) << 30), "at most 4 GiB unpacked");
    expect(total <= (std::uint64_t(256) << 20) || total <= 100 * bytes.size(), "at most 100 times the archive");
}
