#pragma once

#include "shell/ShelfBridge.h"

namespace pelmar {

// The shelf subsystem behind the shell's seam: the notch shelf on a screen
// with a (virtual) notch, the desktop drag watcher and the corner drop tile.
class DropShelfBridge final : public ShelfBridge {
public:
    std::unique_ptr<NotchShelf> makeNotchShelf() override;
    std::unique_ptr<DragWatcher> makeDragWatcher() override;
    void prewarmDropTile() override;
    void showDropTile() override;
    bool isDropTileShowing() const override;
    void hideDropTile() override;

    // Installs one bridge for the process, before the application delegate
    // starts. The now-playing players of the session bus come with the first
    // notch shelf or drop tile it makes.
    static void install();
};

}  // namespace pelmar
