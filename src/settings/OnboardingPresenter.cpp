#include "settings/OnboardingPresenter.h"

#include "design/core/Palette.h"
#include "settings/ShortcutRecording.h"
#include "shell/DockPresence.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace pelmar {

OnboardingPresenter& OnboardingPresenter::shared() {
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
    window_ = new SettingsWindow();
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->setWindowTitle(QStringLiteral("Welcome to pelmar"));
    window_->setFixedSize(OnboardingView::fixedSize);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Palette::ground());
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new OnboardingView(OnboardingView::Step::welcome, window_);
    layout->addWidget(view_);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect content(QPoint(), OnboardingView::fixedSize);
        content.moveCenter(screen->availableGeometry().center());
        window_->setGeometry(content);
    }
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
