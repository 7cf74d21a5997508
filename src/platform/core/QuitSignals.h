#pragma once

namespace pelmar::QuitSignals {

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) quit the
// Qt application cleanly instead of ending the process: the event loop
// returns, aboutToQuit is emitted, and the exit status is 0. The signal only
// writes a byte to a pipe; the application reads it on its own thread. Call
// once, after the application object exists.
void install();

}  // namespace pelmar::QuitSignals
