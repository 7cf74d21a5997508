#pragma once

namespace pelmar::VideoClips {

// Puts the video module's clip reader behind ClipReaders, so that views of
// the lower layers (LoopingVideo) play MP4 and QuickTime clips. The module
// itself opens with the first clip, never at start-up. Main thread.
void install();

}  // namespace pelmar::VideoClips
