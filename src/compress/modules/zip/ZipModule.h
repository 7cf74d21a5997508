#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <vector>

namespace pelmar {

// One entry of a zip archive's central directory.
struct ZipEntry {
    QByteArray name;        // as stored, without any conversion
    std::uint64_t size = 0; // uncompressed, as declared
    bool link = false;      // a symbolic link by its Unix attributes
    bool operator==(const ZipEntry&) const = default;
};

struct ZipDirectory {
    std::uint64_t count = 0;       // entries in the archive
    std::vector<ZipEntry> entries; // empty when there are more than were asked for
};

// Zip central directories read with libzip, loaded on first use (see
// platform/core/Modules.h).
struct ZipModule {
    static constexpr const char* name = "zip";
    static constexpr int version = 1;

    // The central directory of the zip archive in the open regular file `fd`
    // (not taken over), its entries listed when there are at most
    // `maxEntries`; nothing when it is not a consistent zip archive.
    std::optional<ZipDirectory> (*directory)(int fd, std::uint64_t maxEntries);
};

}  // namespace pelmar
