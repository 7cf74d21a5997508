#include "shell/ShelfBridge.h"

namespace pelmar {

namespace {

class NoShelf final : public ShelfBridge {
public:
    std::unique_ptr<NotchShelf> makeNotchShelf() override { return nullptr; }
    // The base watcher's start() does nothing, so callers can use it without a null check.
    std::unique_ptr<DragWatcher> makeDragWatcher() override { return std::make_unique<DragWatcher>(); }
    void prewarmDropTile() override {}
    void showDropTile() override {}
    bool isDropTileShowing() const override { return false; }
    void hideDropTile() override {}
};

ShelfBridge* noShelf() {
    static NoShelf none;
    return &none;
}

ShelfBridge*& installedShelf() {
    static ShelfBridge* bridge = noShelf();
    return bridge;
}

}  // namespace

ShelfBridge& ShelfBridge::shared() { return *installedShelf(); }

void ShelfBridge::install(ShelfBridge* bridge) { installedShelf() = bridge ? bridge : noShelf(); }

}  // namespace pelmar
