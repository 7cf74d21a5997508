/*
 * Opens the settings window and keeps a single one for reuse. show() either brings a visible or
 * minimised window forward as it is, or claims the dock presence, builds the window if there is
 * none and puts a new view in its layout before presenting it. The snapshots are views built apart
 * from that window.
 */
#include "settings/SettingsPresenter.h"

#include "design/core/Palette.h"
#include "settings/SettingsView.h"
#include "shell/DockPresence.h"
#include "shell/SettingsWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace pelmar {

SettingsPresenter& SettingsPresenter::shared() {
    // Allocated once and never deleted, so no destructor runs at exit.
    static SettingsPresenter* presenter = new SettingsPresenter();
    return *presenter;
}

void SettingsPresenter::install() { Settings::install(&shared()); }

SettingsWindow* makeSettingsKindWindow(const QString& title, QSize size) {
    auto* window = new SettingsWindow();
    window->setWindowTitle(title);
    window->setFixedSize(size);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Palette::ground());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The content is centred; the window manager's frame goes around it.
        QRect content(QPoint(), size);
        // On an available area of 1920 x 1040 at the origin, an 800 x 580 content lands at (560,
        // 230).
        content.moveCenter(screen->availableGeometry().center());
        window->setGeometry(content);
    }
    return window;
}

void SettingsPresenter::makeWindow() {
    window_ = makeSettingsKindWindow(QStringLiteral("pelmar Settings"), SettingsView::fixedSize);
    SettingsWindowDelegate::shared().attach(window_);
}

void SettingsPresenter::show(Settings::Pane pane) {
    if (window_ && (window_->isVisible() || window_->isMinimized())) {
        DockPresence::present(window_);
        return;
    }
    DockPresence::claim();
    if (!window_)
        makeWindow();
    // Each opening from hidden shows a new view: the asked pane, revision 0.
    delete view_;
    // The window owns the view; deleting the old one also takes it out of the layout, so only one
    // view is ever laid out.
    view_ = new SettingsView(pane, window_);
    window_->layout()->addWidget(view_);
    DockPresence::present(window_);
}

namespace Settings {

std::optional<Pane> paneNamed(const QString& name) {
    for (Pane pane : {Pane::general, Pane::shortcuts, Pane::compression, Pane::library, Pane::about})
        if (paneName(pane) == name)
            return pane;
    return std::nullopt;
}

std::vector<Snapshot> snapshots() {
    std::vector<Snapshot> list;
    // These views have no parent, so the list alone owns them.
    for (Pane pane : {Pane::general, Pane::shortcuts, Pane::compression, Pane::library, Pane::about})
        list.push_back({QStringLiteral("settings-") + paneName(pane), std::make_unique<SettingsView>(pane)});
    return list;
}

}  // namespace Settings

}  // namespace pelmar
