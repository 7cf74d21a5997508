#pragma once

namespace pelmar {

// Event sounds through libcanberra, loaded on first use (see platform/core/Modules.h).
struct SoundModule {
    static constexpr const char* name = "sound";
    static constexpr int version = 1;

    // Plays the desktop's screenshot sound. The first call connects to the
    // sound server, which can take a moment: call it off the main thread.
    void (*playShutter)();
};

}  // namespace pelmar
