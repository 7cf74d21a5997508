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
    if (Presenter* presenter = installedOnboarding())
        presenter->show();
    (void)Defaults::shared().set(QStringLiteral("onboardingDone"), true);
}

void install(Presenter* presenter) { installedOnboarding() = presenter; }

}  // namespace pelmar::Onboarding
