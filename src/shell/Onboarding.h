#pragma once

namespace pelmar {

// The first-run window, as the shell reaches it: start-up opens it until
// "onboardingDone" is set, and "--onboarding" opens it on demand.
namespace Onboarding {

// Opens the window (or brings it forward) and stores true under
// "onboardingDone".
void show();

// What shows the window; the onboarding subsystem installs its own. Until
// then nothing is shown.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void show() = 0;
};
// nullptr restores the presenter that shows nothing. Not owned.
void install(Presenter* presenter);

}  // namespace Onboarding

}  // namespace pelmar
