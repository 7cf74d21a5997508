#pragma once

#include <QByteArray>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelmar::Capture {

// Where the self-tests print their findings, one line each.
using LinePrinter = std::function<void(const std::string& line)>;
// Standard output, flushed after each line.
void printLine(const std::string& line);

// Converts a 40 x 20 JPEG tagged with EXIF orientation 6 to PNG and expects
// 20 x 40; compresses 100,000 random bytes named .mp3 and expects nothing.
// Prints one line per check (or one when the photo fails) and answers
// whether both passed.
bool conversionSelfTest(const LinePrinter& print = printLine);

// Compresses the movie at every level and expects each result smaller, as
// long as the movie (within 0.2 s) and with one video track. Prints one line
// per level and answers whether all three passed.
bool videoSelfTest(const std::filesystem::path& movie, const LinePrinter& print = printLine);

// The "--media-test" mode: installs the user's scratch folder, runs the
// conversion test and then the video test for each file in order on a worker
// thread while the calling thread waits, and answers whether all passed.
bool runMediaTest(const std::vector<std::string>& files);

// A JPEG with an EXIF block holding `orientation` inserted after its header
// segment; the bytes unchanged when they are no JPEG.
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation);

}  // namespace pelmar::Capture
