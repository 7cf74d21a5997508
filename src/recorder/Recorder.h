#pragma once

namespace pelmar::Recorder {

// Puts screen recording into the tray application: installs the recording
// flow (so its shortcut is grabbed), finishes the takes a previous run left
// unfinished, and has a quit or SIGTERM during a take finish it first
// (waiting at most 5 s). Main thread, once, before the shortcuts are set up.
void install();

}  // namespace pelmar::Recorder
