#pragma once

#include "compress/core/CompressionResult.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace pelmar::Capture {

// One swap, kept by its caller for undo.
struct Replaced {
    CompressionResult result;        // `url` is the result's new place beside the original
    std::filesystem::path original;  // where the original was, and goes back to
    std::filesystem::path backup;    // where the original is now
    bool operator==(const Replaced&) const = default;
};

// Moves `original` into today's backup folder (support folder/Originals/
// yyyy-MM-dd, local date) and the result into the original's folder under
// the original's stem (its whole name for a zip wrapper) with the result's
// extension, taking the original's permission bits. No move ever replaces
// anything. Nothing when the swap failed: then the original is where it was
// (when that place is still free) and the result file is deleted.
std::optional<Replaced> replaceInPlace(const std::filesystem::path& original, const CompressionResult& result);

// Moves the result to the Trash and the backup back to the original place;
// true when the backup went back. A file now at the original place is kept
// and the backup stays.
bool restore(const Replaced& replaced);

// Deletes the day folders of the backups whose day began more than 14 days
// (of 24 hours) ago. Folders not named by a date are never touched.
void purgeOldOriginals();

namespace detail {
// Called just before each move of a swap with its destination; tests use it
// to put something in the way.
void setBeforeMove(std::function<void(const std::filesystem::path& to)> hook);
}  // namespace detail

}  // namespace pelmar::Capture
