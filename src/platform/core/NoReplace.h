#pragma once

#include <expected>
#include <filesystem>

// Giving a finished file its name without ever replacing another file there.
namespace pelmar::NoReplace {

// "Take.mp4" with the number k: "Take-k.mp4" beside it.
std::filesystem::path numbered(const std::filesystem::path& name, int k);

// Renames `from` to `to`, or, when something is there, to the first free of
// "<stem>-2<ext>", "<stem>-3<ext>", ... beside it: renameat2 with
// RENAME_NOREPLACE, or a hard link where the file system lacks the flag.
// The name given, or an errno.
std::expected<std::filesystem::path, int> renameNumbered(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

}  // namespace pelmar::NoReplace
