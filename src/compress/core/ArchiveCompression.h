#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/modules/zip/ZipModule.h"
#include "shell/core/CompressionServices.h"

#include <optional>

namespace pelmar::Capture {

// A zip-based file (a zip archive, an office document, an EPUB …) unpacked,
// its PNG, JPEG and PDF files over 4 KB squeezed in their own format, and
// packed again at the strongest deflate with a "mimetype" entry first and
// stored; kept as <stem>-compressed.<lower-case extension> when smaller.
// Archives that hold links, absolute or ".." names, more than 20,000
// entries, or that would unpack to more than 4 GiB, or to more than 256 MiB
// and more than 100 times their size, are refused.
std::optional<CompressionResult> compressArchive(const std::filesystem::path& file, CompressionLevel level,
                                                 const Progress& progress);

// Any other file zipped as <name>.zip, kept when at most 90 % of its size.
std::optional<CompressionResult> zipFile(const std::filesystem::path& file, const Progress& progress);

// Whether an archive of `archiveBytes` with this central directory may be
// unpacked (the limits above).
bool safeToUnpack(const ZipDirectory& directory, std::uint64_t archiveBytes);

}  // namespace pelmar::Capture
