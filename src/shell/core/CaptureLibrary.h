#pragma once

#include "platform/core/Clock.h"
#include "shell/core/CaptureFailure.h"

#include <QImage>
#include <QString>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelmar::Capture {

// $HOME/Pictures/pelmar, created when missing on every read.
std::filesystem::path libraryFolder();
// $XDG_DATA_HOME/pelmar; never created here.
std::filesystem::path supportFolder();

// "yyyy-MM-dd HHmmss" in the user's local time zone.
QString stamp(Clock::TimePoint time);

// Encodes `image` as PNG into the library under "pelmar <stamp>[-n].png".
// A picture that does not encode, and a second whose every name is taken, fail
// with Failure::encode; a write the system refuses names the folder and its reason.
std::expected<std::filesystem::path, CaptureError> save(const QImage& image);
// Copies an outside file into the library (or finds an identical copy there).
std::optional<std::filesystem::path> archive(const std::filesystem::path& source);
// The newest visible library entries, newest first.
std::vector<std::filesystem::path> recent(int limit);
int libraryCount();
int clearLibrary();
int migrateOldLibrary();
// Removes the hidden temporaries (".pelmar-XXXXXX") that a save or move killed
// midway left in the library, once they are a minute old, and the hidden
// ".<movie>.xxxxxxxx.part" files of exports killed midway, once they are a
// day old and no running export holds them. Returns how many.
int removeStaleTemporaries();

}  // namespace pelmar::Capture
