#pragma once

namespace pelmar {

// The first-run window, as the shell reaches it: start-up opens it until
// "onboardingDone" is set, and "--onboarding" opens it on demand.
namespace Onboarding {

// Brings an open window forward; otherwise stores true under
// "onboardingDone", before anything shows, and opens the window. So the key
// is written once per window, and one launch never opens two.
void show();

// What shows the window; the onboarding subsystem installs its own. Until
// then nothing is shown (the key is still stored).
class Presenter {
public:
    virtual ~Presenter() = default;
    // Whether its window is open (shown or minimised).
    virtual bool isOpen() const { return false; }
    // Opens the window, or brings the open one forward.
    virtual void show() = 0;
};
// nullptr restores the presenter that shows nothing. Not owned.
void install(Presenter* presenter);

}  // namespace Onboarding

}  // namespace pelmar
