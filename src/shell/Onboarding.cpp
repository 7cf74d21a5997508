#include "shell/Onboarding.h"

#include "platform/core/Defaults.h"

namespace pelmar::Onboarding {

namespace {

Presenter*& installed() {
    static Presenter* presenter = nullptr;
    return presenter;
}

}  // namespace

void show() {
    if (Presenter* presenter = installed())
        presenter->show();
    (void)Defaults::shared().set(QStringLiteral("onboardingDone"), true);
}

void install(Presenter* presenter) { installed() = presenter; }

}  // namespace pelmar::Onboarding
