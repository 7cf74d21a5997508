#pragma once

#include <filesystem>

// The developer mode "--demo-frames": pictures of the program's own panels in
// staged states, all made from one screenshot, written as PNG files into a
// folder with "layout.json" beside them. Nothing here is reachable from the
// tray application. Main thread only; it runs the event loop itself while
// panels lay out.
namespace pelmar::DemoFrames {

// Writes "card.png", "drop-rest.png", "drop-open.png", "drop-compress.png",
// the two "hud-*.png" result cards, the seven "annotate-*.png" pictures of
// the live annotation toolbar, "editor-0.png" to "editor-11.png", then "layout.json"
// into `folder`, printing "wrote <name>" for each picture.
// An unreadable screenshot prints "cannot read <path>" and writes nothing; a
// picture that cannot be written prints "cannot write <path>". True when
// every file was written. The editor's title buttons belong to the window
// manager, so the layout record stays empty.
bool exportTo(const std::filesystem::path& folder, const std::filesystem::path& shot);

}  // namespace pelmar::DemoFrames
