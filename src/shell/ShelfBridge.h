#pragma once

#include <functional>
#include <memory>

namespace pelmar {

// The shelf over a display notch, as the shell drives it.
class NotchShelf {
public:
    virtual ~NotchShelf() = default;

    // Whether the shelf has built its panel.
    virtual bool hasPanel() const = 0;
    // Opens the shelf on its drop destinations for a drag under way.
    virtual void presentForDrag() = 0;
    // The drag is over: the panel leaves its dragging state, the view ends
    // its drag and its highlights, the shelf collapses and returns to its
    // first mode.
    virtual void endDrag() = 0;
    // Refills the recent-files strip and lays the view out again.
    virtual void reloadFiles() = 0;
    // Shows beside the notch how many files were just kept.
    virtual void showDropped(int count) = 0;
};

// Watches for file drags anywhere on screen. The callbacks run on the main
// thread: at the start of a drag of droppable content and when the button
// comes up.
class DragWatcher {
public:
    virtual ~DragWatcher() = default;
    virtual void start() {}

    std::function<void()> onDragStart;
    std::function<void()> onDragEnd;
};

// What start-up and capture delivery ask of the shelf subsystem. It installs
// the real pieces; until then no screen has a notch (Linux displays have
// none), the drag watcher sees nothing and the corner drop tile never shows.
class ShelfBridge {
public:
    virtual ~ShelfBridge() = default;

    // The notch shelf; nothing when no screen has a notch.
    virtual std::unique_ptr<NotchShelf> makeNotchShelf() = 0;
    virtual std::unique_ptr<DragWatcher> makeDragWatcher() = 0;

    // The corner drop tile for screens without a notch.
    virtual void prewarmDropTile() = 0;
    virtual void showDropTile() = 0;
    virtual bool isDropTileShowing() const = 0;
    // Hides it at once: not showing, transparent, ignoring the mouse.
    virtual void hideDropTile() = 0;

    static ShelfBridge& shared();
    // nullptr restores the bridge that does nothing. Not owned.
    static void install(ShelfBridge* bridge);
};

}  // namespace pelmar
