/*
 * Opens the settings window through a replaceable presenter and gives each pane its name and
 * title. show() goes to the installed presenter, or else to a built-in one that keeps a single
 * empty window. That window claims a Dock presence when it opens, and the delegate attached to it
 * releases the claim when it closes.
 */
#include "shell/Settings.h"

#include "shell/DockPresence.h"
#include "shell/SettingsWindow.h"

#include <QPointer>
#include <atomic>

namespace pelmar::Settings {

namespace {

// Until the settings panes install theirs: an empty window named after the pane.
class EmptyPresenter final : public Presenter {
public:
    void show(Pane pane) override {
        // An open or minimised window already holds its claim, so it is brought forward without a
        // second one, and its title stays.
        if (window_ && (window_->isVisible() || window_->isMinimized())) {
            DockPresence::present(window_);
            return;
        }
        if (!window_) {
            window_ = new SettingsWindow();
            // Closing deletes the window, which clears the QPointer, so the next show() builds a
            // new one.
            window_->setAttribute(Qt::WA_DeleteOnClose);
            window_->resize(640, 480);
            SettingsWindowDelegate::shared().attach(window_);
        }
        window_->setWindowTitle(paneTitle(pane));
        DockPresence::claim();
        DockPresence::present(window_);
    }

private:
    QPointer<SettingsWindow> window_;
};

std::atomic<Presenter*> installedSettings{nullptr};

}  // namespace

QString paneName(Pane pane) {
    switch (pane) {
    case Pane::general: return QStringLiteral("general");
    case Pane::shortcuts: return QStringLiteral("shortcuts");
    case Pane::compression: return QStringLiteral("compression");
    case Pane::library: return QStringLiteral("library");
    case Pane::about: return QStringLiteral("about");
    }
    return {};
}

QString paneTitle(Pane pane) {
    QString name = paneName(pane);
    // A value outside the enum has an empty name, which has no first character to change.
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

void show(Pane pane) {
    // Loaded once, so the test and the call see the same presenter.
    if (Presenter* presenter = installedSettings.load()) {
        presenter->show(pane);
        return;
    }
    static EmptyPresenter* builtIn = new EmptyPresenter();
    builtIn->show(pane);
}

void install(Presenter* presenter) { installedSettings.store(presenter); }

}  // namespace pelmar::Settings
