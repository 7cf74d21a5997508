#pragma once

#include <filesystem>
#include <vector>

// What a drop onto a destination card does with the files it resolved to.
// Main thread; each reports with a toast or a panel of its own.
namespace pelmar::DropDestinations {

using Files = std::vector<std::filesystem::path>;

// Copies each file into the library, in order, off the main thread (a movie
// may be 2 GiB), then says how many were kept. Files over the drop limits
// are not copied.
void keepInLibrary(const Files& files);
// Opens the first six images in the screenshot editor, decoded off the main
// thread within the decoders' limits, in order; "Nothing to annotate" when
// no file is an image by name.
void annotate(const Files& files);
void compress(const Files& files);
void convert(const Files& files);
// Puts the files on the clipboard and says so.
void copy(const Files& files);

inline constexpr int maxEditors = 6;

}  // namespace pelmar::DropDestinations
