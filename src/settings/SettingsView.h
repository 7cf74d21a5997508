#pragma once

#include "shell/Settings.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

class QAbstractButton;
class QScrollArea;
class QVariantAnimation;

namespace pelmar {

// The content of the settings window, 800 x 580: a fixed sidebar that picks
// one of the five panes, and a scrolling area on grid paper that shows it.
// It keeps two things of its own, both new with each view: the pane on show
// and `revision`, which every write from a pane raises so that every shown
// value is read again from the store or its service.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(Settings::Pane pane, QWidget* parent = nullptr);
    ~SettingsView() override;

    static constexpr QSize fixedSize{800, 580};
    static constexpr int switchDurationMs = 250;
    static constexpr qreal switchDistance = 6;

    Settings::Pane pane() const { return pane_; }
    // What a sidebar click does: ends any shortcut recording, then shows
    // `pane` with the switch transition (a new pane view, never reused).
    void choose(Settings::Pane pane);

    int revision() const { return revision_; }
    // Called by every writer after its write.
    void raiseRevision();
    // `read` runs at every raise of the revision, while `context` lives.
    void onRevision(QObject* context, std::function<void()> read);

    // The shown pane's view and the sidebar's buttons (the footer is the
    // About pane's).
    QWidget* paneView() const { return paneView_; }
    QAbstractButton* sidebarButton(Settings::Pane pane) const;
    bool isSwitching() const;

signals:
    void revisionChanged(int revision);
    void paneChanged(Settings::Pane pane);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeSidebar();
    void showPane(Settings::Pane pane, bool animated);
    void updateSidebar();

    Settings::Pane pane_;
    int revision_ = 0;
    QScrollArea* content_;
    QPointer<QWidget> paneView_;
    std::map<Settings::Pane, QAbstractButton*> sidebar_;
    struct Reader {
        QPointer<QObject> context;
        std::function<void()> read;
    };
    std::vector<Reader> readers_;
    class PaneSwitch* switch_ = nullptr;
};

}  // namespace pelmar
