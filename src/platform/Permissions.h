#pragma once

#include <map>

namespace pelmar {

// Whether the program may use a protected facility. On X11 nothing asks the
// user: a facility counts as granted where it is usable.
class Permissions {
public:
    enum class Kind { screenRecording, accessibility, camera, microphone };
    virtual ~Permissions() = default;
    virtual bool granted(Kind kind) const = 0;

    static const Permissions& shared();
    // Tests install a fake here; nullptr restores the Linux provider.
    static void install(const Permissions* provider);
};

// Whether an X display opens: DISPLAY is set and its server answers.
bool xDisplayOpens();

// Screen recording: the X display opens and the session is not Wayland
// (XWayland hands back native windows as black, so capture is refused rather
// than saving black pictures). Accessibility: the display offers XTest
// (synthetic scrolling). Camera: no video node refuses this account (see
// Cameras::allowed). Microphone: the sound server does not refuse this
// program (see Microphones::allowed).
class LinuxPermissions final : public Permissions {
public:
    bool granted(Kind kind) const override;
};

class FakePermissions final : public Permissions {
public:
    bool granted(Kind kind) const override {
        auto it = values.find(kind);
        return it == values.end() ? true : it->second;
    }
    std::map<Kind, bool> values;
};

}  // namespace pelmar
