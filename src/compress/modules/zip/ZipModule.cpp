// Zip central directories with libzip, opened on first use.
#include "compress/modules/zip/ZipModule.h"
#include "platform/core/Modules.h"

#include <cstdio>
#include <sys/stat.h>
#include <zip.h>

namespace pelmar {
namespace {

// Fails as a whole: one entry whose name, size or attributes cannot be read drops the entire
// listing, so a result never holds part of the entries. The archive stays open for the caller to
// close.
std::optional<ZipDirectory> read(zip_t* archive, std::uint64_t maxEntries) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return std::nullopt;
    ZipDirectory directory{std::uint64_t(count), {}};
    // Checked before anything is reserved. With 5 entries and a limit of 4 the result has count 5
    // and an empty list.
    if (directory.count > maxEntries) return directory;
    directory.entries.reserve(std::size_t(count));
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (!name || zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return std::nullopt;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, i, 0, &system, &attributes) != 0) return std::nullopt;
        // On Unix the upper 16 bits hold the file mode: 0xA1FF0000 shifts to 0xA1FF, whose type
        // bits 0xA000 mean a symbolic link.
        const bool link = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
        directory.entries.push_back({QByteArray(name), st.size, link});
    }
    return directory;
}

std::optional<ZipDirectory> directory(int fd, std::uint64_t maxEntries) {
    // The same open file, opened again by libzip: on failure zip_fdopen may
    // or may not have closed what it was given.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) return std::nullopt;
    std::optional<ZipDirectory> result;
    try {
        result = read(archive, maxEntries);
    } catch (...) {
        result.reset();  // bad_alloc
    }
    // Reached after an exception too, since the catch above swallows it; closes the archive
    // without writing anything.
    zip_discard(archive);
    return result;
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::ZipModule, {&pelmar::directory})
