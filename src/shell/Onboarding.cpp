/*
 * Records onboarding as done when it is opened, not when it is finished, and passes the request on
 * to the installed presenter, if there is one.
 */
#include "shell/Onboarding.h"

#include "platform/core/Defaults.h"

namespace pelmar::Onboarding {

namespace {

Presenter*& installedOnboarding() {
    static Presenter* presenter = nullptr;
    return presenter;
}

}  // namespace

void show() {
    Presenter* presenter = installedOnboarding();
    // A presenter that is already open skips the write; with none installed the flag is still set.
    if (!presenter || !presenter->isOpen())
        (void)Defaults::shared().set(QStringLiteral("onboardingDone"), true);
    if (presenter)
        presenter->show();
}

void install(Presenter* presenter) { installedOnboarding() = presenter; }

}  // namespace pelmar::Onboarding
