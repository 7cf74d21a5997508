#pragma once

#include <functional>
#include <mutex>

struct _XDisplay;

namespace pelmar::XThreads {

// Makes Xlib safe to use from several threads. It must come before any other
// Xlib call of the process: main calls it first, and every connection of our
// own opens through open(), which calls it too.
void initialize();

// A connection of the program's own to `name` (nullptr: $DISPLAY); nullptr
// when the display does not open.
_XDisplay* open(const char* name);

// Held while a connection of our own asks for its extensions, and taken by
// close(): libXext's per-display extension records are not safe to use while
// another thread closes a connection. Never close while holding it.
[[nodiscard]] std::unique_lock<std::mutex> extensionSetUp();

// Closes a connection opened by open().
void close(_XDisplay* display);

// Runs `stop` on the main thread when the application is about to quit (or,
// for a run without an event loop, when it is destroyed), before Qt's own
// connection to the server goes away. For the owners of threads that talk to
// the server: nothing of theirs may run on while the program tears down.
// Main thread; needs the application object.
void stopWithApplication(std::function<void()> stop);

}  // namespace pelmar::XThreads
