#include "shelf/DropShelfBridge.h"

#include "platform/DragSelection.h"
#include "platform/GlobalInput.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/DropTile.h"
#include "shelf/ShelfController.h"
#include "shelf/core/Delays.h"

namespace pelmar {

std::unique_ptr<NotchShelf> DropShelfBridge::makeNotchShelf() { return ShelfController::make(); }

std::unique_ptr<DragWatcher> DropShelfBridge::makeDragWatcher() {
    return std::make_unique<DesktopDragWatcher>(GlobalInput::shared(), DragSelection::shared(), Delays::shared());
}

void DropShelfBridge::prewarmDropTile() { DropTile::prewarm(); }

void DropShelfBridge::showDropTile() { DropTile::show(); }

bool DropShelfBridge::isDropTileShowing() const {
    const DropTile* tile = DropTile::shared();
    return tile && tile->isShowing();
}

void DropShelfBridge::hideDropTile() { DropTile::hide(); }

void DropShelfBridge::install() {
    static DropShelfBridge bridge;
    ShelfBridge::install(&bridge);
}

}  // namespace pelmar
