#pragma once

// The capture part of "--selftest": compresses a sample PNG, saves a
// screenshot into the library and imports files into it, then removes what
// it made. It checks no result: a crash is the only failure it can show.
namespace pelmar::Capture {

// Runs the test and prints "selftest ok". File-system failures go to
// standard error; only the files the test itself created are deleted.
void selfTest();

}  // namespace pelmar::Capture
