#pragma once

namespace pelmar {

// The screen-recording flow, as the shell reaches it: the menu item and the
// shortcut toggle it, and the menu reads whether a take is running. The
// recorder installs the real flow; until then toggling does nothing and the
// flow stays idle.
class RecordingFlow {
public:
    enum class Phase { idle, picking, countdown, recording, finishing };

    virtual ~RecordingFlow() = default;

    virtual Phase phase() const = 0;
    // Idle: opens the set-up; picking: closes it; countdown: cancels;
    // recording: stops and finishes the take; finishing: nothing.
    virtual void toggle() = 0;

    bool isRecording() const { return phase() == Phase::recording; }

    static RecordingFlow& shared();
    // nullptr restores the flow that does nothing. Not owned.
    static void install(RecordingFlow* flow);
    // Whether a real flow is installed: until one is, its shortcut is not
    // grabbed, so the keys stay free for other programs.
    static bool isAvailable();
};

}  // namespace pelmar
