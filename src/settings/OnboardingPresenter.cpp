/*
 * Keeps at most one onboarding window open: `show` brings the existing one forward or claims
 * `DockPresence` and builds a new one. The window's `willClose` leads to `closed`, which stops any
 * shortcut recording, clears the pointers and releases that claim.
 */
#include "settings/OnboardingPresenter.h"

#include "settings/SettingsPresenter.h"
#include "settings/ShortcutRecording.h"
#include "shell/DockPresence.h"

#include <QLayout>

namespace pelmar {

OnboardingPresenter& OnboardingPresenter::shared() {
    // Never deleted, so the address given to `Onboarding::install` stays valid until the program
    // ends.
    static OnboardingPresenter* presenter = new OnboardingPresenter();
    return *presenter;
}

void OnboardingPresenter::install() { Onboarding::install(&shared()); }

void OnboardingPresenter::show() {
    if (window_) {
        DockPresence::present(window_);  // restores a minimised window too
        return;
    }
    DockPresence::claim();
    window_ = makeSettingsKindWindow(QStringLiteral("Welcome to pelmar"), OnboardingView::fixedSize);
    // Qt deletes the window after it closes, and `view_` with it, so `closed` must clear both
    // pointers.
    window_->setAttribute(Qt::WA_DeleteOnClose);
    view_ = new OnboardingView(OnboardingView::Step::welcome, window_);
    window_->layout()->addWidget(view_);
    // The window's own clean-up, in place of the settings window's delegate.
    QObject::connect(window_, &SettingsWindow::willClose, window_, [this] { closed(); });
    DockPresence::present(window_);
}

void OnboardingPresenter::closed() {
    ShortcutRecording::shared().stop();
    window_ = nullptr;
    view_ = nullptr;
    DockPresence::release();
}

namespace Onboarding {

std::vector<Snapshot> snapshots() {
    std::vector<Snapshot> list;
    for (OnboardingSteps::Step step : OnboardingSteps::all)
        list.push_back({OnboardingSteps::snapshotName(step), std::make_unique<OnboardingView>(step)});
    return list;
}

}  // namespace Onboarding

}  // namespace pelmar
