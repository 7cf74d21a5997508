#pragma once

// Giving memory back to the system. A tray program lives for days, and a
// capture passes through pictures of tens of megabytes on several threads;
// glibc keeps what those threads freed for reuse unless told otherwise.
namespace pelmar::Memory {

// Allocator settings for a long-lived process: large blocks (pictures) are
// mapped on their own so freeing them returns them at once, and worker
// threads share a few heaps instead of one each. Call once, early.
void configure();

// Returns the free pages of every heap to the system a moment after the last
// call (main thread; calls in a burst give one trim), and the memory screen
// grabs keep once a minute has passed without another call.
void trimSoon();

// The heaps' trim at once; any thread.
void trimNow();

}  // namespace pelmar::Memory
