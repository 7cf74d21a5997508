#pragma once

#include "shell/ShelfBridge.h"
#include "shelf/ShelfPanel.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

namespace pelmar {

// The notch shelf: finds the screen with a (virtual) notch, owns the one
// shelf window, rebuilds it when the notch moves, appears or goes, and turns
// hover, drag and drop into opening the card, closing it and running a drop
// destination. Main thread.
class ShelfController final : public QObject, public NotchShelf {
    Q_OBJECT
public:
    // Nothing when no screen has a notch.
    static std::unique_ptr<ShelfController> make();
    ~ShelfController() override;

    bool hasPanel() const override { return panel_ != nullptr; }
    void presentForDrag() override;
    void endDrag() override;
    void reloadFiles() override;
    void showDropped(int count) override;

    // Closes the card unless a drag keeps it open.
    void collapse();
    ShelfPanel* panel() const { return panel_.get(); }
    bool isExpanded() const { return expanded_; }
    std::optional<QRectF> builtFor() const { return builtFor_; }
    // How many windows were built, for tests.
    int builds() const { return builds_; }

    // The host screen with its notch, from the screens now; nothing without
    // a notched screen.
    static std::optional<ShelfPanel::Host> hostScreen();
    static std::optional<QRectF> notchOfHost();

    // Rebuilds the window when the notch moved, appeared or vanished.
    void screensChanged();

    // "--drag-cycle": drives a shelf of its own through drags and drag ends
    // and prints "drag cycle ok: <drop frame> for the drop, <frame> at rest"
    // (or why it was skipped); returns the exit status. Needs the
    // application object.
    static int dragCycle();

private:
    ShelfController();
    void build();
    void expand();
    void observeScreens();

    std::unique_ptr<ShelfPanel> panel_;
    bool expanded_ = false;
    std::optional<QRectF> builtFor_;
    int builds_ = 0;
};

}  // namespace pelmar
