#pragma once

#include <expected>
#include <filesystem>
#include <string>

// The user's folders, resolved afresh on every call so a test (or a user who
// changes HOME) sees the current values.
namespace pelmar::Folders {

std::filesystem::path home();                // $HOME, else the password database
std::filesystem::path applicationSupport();  // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path caches();              // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path config();              // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path downloads();           // the XDG download folder, else ~/Downloads

// Makes `dir` with mode 0700 when missing; a real folder (not a link) of
// this user with another mode is set to 0700; anything else is refused with
// a sentence that says why.
std::expected<std::filesystem::path, std::string> privateFolder(const std::filesystem::path& dir);

// The per-user private temporary root: $XDG_RUNTIME_DIR/pelmar when that is
// set, else /tmp/pelmar-<uid>. Made and checked by privateFolder().
std::expected<std::filesystem::path, std::string> privateTemp();

// The root for large scratch files (compression, editor copies, conversions):
// $XDG_CACHE_HOME/pelmar/tmp, on the disk rather than in the small runtime
// file system. Made and checked by privateFolder().
std::expected<std::filesystem::path, std::string> largeScratch();

// Moves a file or folder to the user's freedesktop Trash. Qt makes the home
// Trash only inside an existing data folder and otherwise falls back to a
// trash beside the working directory, so the data folder is made first and
// nothing is moved when it cannot be.
bool moveToTrash(const std::filesystem::path& path);

}  // namespace pelmar::Folders
