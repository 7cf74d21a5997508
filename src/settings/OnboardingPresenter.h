#pragma once

#include "settings/OnboardingView.h"
#include "shell/Onboarding.h"
#include "shell/SettingsWindow.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

namespace pelmar {

// Opens the first-run window for Onboarding::show: an 800 x 560 window
// titled "Welcome to pelmar", centred on the primary screen, on the welcome
// step with a fresh permission state. It takes a task-bar claim while open;
// closing it (its close button, Escape, Ctrl+W or the last step's buttons)
// ends any shortcut recording, forgets the window and gives the claim back.
class OnboardingPresenter final : public Onboarding::Presenter {
public:
    static OnboardingPresenter& shared();
    // Makes this the presenter behind Onboarding::show.
    static void install();

    bool isOpen() const override { return window_ != nullptr; }
    void show() override;

    // The open window and its view.
    SettingsWindow* window() const { return window_; }
    OnboardingView* view() const { return view_; }

private:
    void closed();

    QPointer<SettingsWindow> window_;
    QPointer<OnboardingView> view_;
};

namespace Onboarding {

struct Snapshot {
    QString name;  // "onboarding-0-welcome" …
    std::unique_ptr<OnboardingView> view;
};
// One new view per step, in order, each with its own permission state; no
// window is made and nothing is stored.
std::vector<Snapshot> snapshots();

}  // namespace Onboarding

}  // namespace pelmar
