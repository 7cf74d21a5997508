#include "shelf/DropShelfBridge.h"

#include "design/Toast.h"
#include "platform/DragSelection.h"
#include "platform/GlobalInput.h"
#include "platform/MprisPlayers.h"
#include "platform/ToolkitStateEvents.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/DropTile.h"
#include "shelf/ShelfController.h"
#include "shelf/core/Delays.h"
#include "shelf/core/NowPlaying.h"

#include <QCoreApplication>

namespace pelmar {

namespace {

// The music players of the session bus, for the idle strip and the Music
// tab, from when the first of the shelf's parts is made: start-up does not
// open their bus connection and thread before the tray answers. They live
// for the process, but their worker thread ends with the event loop: one
// still calling the bus while the process exits corrupts the heap.
void installPlayers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto* media = new MprisPlayers;
    NowPlaying::Players::install(new NowPlaying::Bridge(*media));
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, media, [media] { media->stop(); });
}

}  // namespace

std::unique_ptr<NotchShelf> DropShelfBridge::makeNotchShelf() {
    installPlayers();
    return ShelfController::make();
}

std::unique_ptr<DragWatcher> DropShelfBridge::makeDragWatcher() {
    auto watcher =
        std::make_unique<DesktopDragWatcher>(GlobalInput::shared(), DragSelection::shared(), Delays::shared());
    // Qt's connection hears the pointer's buttons only while a drag is under
    // way: otherwise every click on the desktop wakes two of our threads.
    watcher->onDragUnderway = &ToolkitStateEvents::followButtons;
    watcher->onTooLarge = [] {
        Toast::show(QStringLiteral("Too much to drop"),
                    QStringLiteral("Over %1 MB in one drag").arg(DragSelection::maxBytes >> 20),
                    QStringLiteral("exclamationmark.circle"), 2.8);
    };
    return watcher;
}

void DropShelfBridge::prewarmDropTile() {
    installPlayers();
    DropTile::prewarm();
}

void DropShelfBridge::showDropTile() {
    installPlayers();
    DropTile::show();
}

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
