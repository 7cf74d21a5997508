#pragma once

namespace pelmar {

// Live annotation over every screen, as the shell reaches it: the menu, the
// shortcut and "--annotate" start and stop it. The annotation subsystem
// installs the real controller; until then starting draws nothing and the
// controller never reads as active.
class LiveAnnotate {
public:
    virtual ~LiveAnnotate() = default;

    virtual bool isActive() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    static LiveAnnotate& shared();
    // nullptr restores the controller that does nothing. Not owned.
    static void install(LiveAnnotate* controller);
    // Whether a real controller is installed: until one is, its shortcut is
    // not grabbed, so the keys stay free for other programs.
    static bool isAvailable();
};

}  // namespace pelmar
