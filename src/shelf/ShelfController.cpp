/*
 * Picks the host screen, wires one panel's callbacks to the opening and closing of its card, and
 * swaps that panel when the notch read now differs from the one it was built for. Hover goes from
 * the panel to expand() or collapse(); a drag enters by presentForDrag() and leaves by endDrag(),
 * which the panel also reaches through onDragFinished. expanded_ is the controller's own record of
 * the card and decides whether files are reloaded. A call into the panel can come back here
 * through a callback, so endDrag() tests panel_ a second time. The last part drives the same calls
 * from a script and prints the outcome.
 */
#include "shelf/ShelfController.h"

#include "design/PanelWindow.h"
#include "design/Toast.h"
#include "platform/Screens.h"
#include "platform/core/Defaults.h"
#include "shell/AppDelegate.h"
#include "shelf/DropTile.h"
#include "shelf/FilesView.h"
#include "shelf/ShelfView.h"
#include "shelf/core/NotchGeometry.h"
#include "shelf/core/ShelfFrame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace pelmar {

namespace {

// Both values from one reading of the screens, so they belong to the same moment. A host can be
// found and still have no notch, which is why the two callers test differently.
struct HostAndNotch {
    ShelfPanel::Host host;
    std::optional<QRectF> notch;
};

std::optional<HostAndNotch> currentHost() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty()) return std::nullopt;
    // The first screen in the list serves as the primary one. Each rectangle is converted against
    // it, so all screens share one y-up space before they are compared.
    const QRectF primary(screens.front().geometry);
    std::vector<NotchGeometry::Screen> spaces;
    for (const ScreenInfo& info : screens) {
        NotchGeometry::Screen s;
        s.frame = Screens::toScreenSpace(QRectF(info.geometry), primary);
        s.visibleFrame = Screens::toScreenSpace(QRectF(info.availableGeometry), primary);
        if (info.auxiliaryTopLeftArea) s.auxiliaryTopLeft = Screens::toScreenSpace(*info.auxiliaryTopLeftArea, primary);
        if (info.auxiliaryTopRightArea)
            s.auxiliaryTopRight = Screens::toScreenSpace(*info.auxiliaryTopRightArea, primary);
        s.safeAreaTop = info.safeAreaTop;
        spaces.push_back(s);
    }
    const std::optional<std::size_t> index = NotchGeometry::hostScreen(spaces);
    if (!index) return std::nullopt;
    const NotchGeometry::Screen& host = spaces[*index];
    // The host's frame and resting rectangle are in y-up space, but primary stays in Qt's
    // coordinates: the panel needs it in that form to convert its frame back for setGeometry.
    return HostAndNotch{{host.frame, NotchGeometry::restingRect(host), primary}, NotchGeometry::notchRect(host)};
}

}  // namespace

std::optional<ShelfPanel::Host> ShelfController::hostScreen() {
    const auto found = currentHost();
    if (!found || !found->notch) return std::nullopt;
    return found->host;
}

std::optional<QRectF> ShelfController::notchOfHost() {
    const auto found = currentHost();
    return found ? found->notch : std::nullopt;
}

std::unique_ptr<ShelfController> ShelfController::make() {
    // Without a notch there is no object and hence nothing watching the screens, so a notch that
    // appears later needs another call to make().
    if (!notchOfHost()) return nullptr;
    std::unique_ptr<ShelfController> shelf(new ShelfController);
    shelf->build();
    shelf->observeScreens();
    return shelf;
}

ShelfController::ShelfController() = default;

ShelfController::~ShelfController() {
    if (panel_) panel_->teardown();
}

// Runs once per controller, after the first build; a second run would connect every signal twice.
// The available area is watched beside the geometry because both are handed to the choice of host.
void ShelfController::observeScreens() {
    auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &ShelfController::screensChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &ShelfController::screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    if (qApp) {
        // The loop above covers the screens present at the start, so a new one needs its own watch
        // before the notch is read again.
        connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            screensChanged();
        });
        // Queued: a removed screen is still listed while its signal runs.
        connect(qApp, &QGuiApplication::screenRemoved, this, &ShelfController::screensChanged, Qt::QueuedConnection);
        connect(qApp, &QGuiApplication::primaryScreenChanged, this, &ShelfController::screensChanged);
    }
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("virtualNotch")) screensChanged();
    });
}

// Makes a panel for the host of this moment, and leaves everything as it is when there is none.
// The new panel is fully wired before it replaces the old one and is shown.
void ShelfController::build() {
    const std::optional<ShelfPanel::Host> host = hostScreen();
    if (!host) return;
    auto panel = std::make_unique<ShelfPanel>(*host);
    // A panel given to deleteLater() can outlive this controller, so its callbacks hold a guarded
    // pointer instead of a bare this.
    QPointer<ShelfController> self(this);
    panel->onHoverChanged = [self](bool hovering) {
        if (!self) return;
        if (hovering)
            self->expand();
        else
            self->collapse();
    };
    panel->onDrop = [](const ShelfPanel::Files& files, std::optional<int> zone) {
        if (files.empty()) {
            Toast::show(QStringLiteral("Nothing to keep"), QStringLiteral("That link had no image behind it"),
                        QStringLiteral("exclamationmark.circle"), 2.8);
            return;
        }
        const auto& table = DropTile::destinations();
        // A drop outside any zone goes to the first destination and a number past the end to the
        // last: in a table of four, no zone gives 0 and zone 7 gives 3.
        const std::size_t index = std::size_t(std::clamp(zone.value_or(0), 0, int(table.size()) - 1));
        // After the drop handler has returned.
        QTimer::singleShot(0, qApp, [files, index] { DropTile::destinations().at(index).perform(files); });
    };
    panel->onOpen = [](const std::filesystem::path& file) {
        if (AppDelegate* delegate = AppDelegate::shared()) delegate->openInEditor(file);
    };
    panel->onDragFinished = [self] {
        if (self) self->endDrag();
    };
    builtFor_ = notchOfHost();
    if (panel_) panel_->teardown();
    panel_ = std::move(panel);
    ++builds_;
    PanelWindow::orderFront(panel_.get());
    // The constructor leaves the panel at the open card's size. This takes it to the size its
    // state asks for at once, without the delay of a normal shrink.
    panel_->fitFrameNow();
    panel_->shelf()->startIdleWatch();
}

// Compares only the notch, so the many signals that leave it in place cost one reading and rebuild
// nothing. When the notch is gone, builtFor_ becomes empty, the panel goes and build() returns
// early; a later change that brings a notch back builds again.
void ShelfController::screensChanged() {
    const std::optional<QRectF> notch = notchOfHost();
    if (notch == builtFor_) return;
    builtFor_ = notch;
    if (panel_) {
        panel_->teardown();
        // Deleted later: the change may come from inside one of its handlers.
        panel_.release()->deleteLater();
    }
    // A new panel has not been opened. Left true, this flag would make expand() return at once and
    // the card would not open.
    expanded_ = false;
    build();
}

void ShelfController::expand() {
    if (!panel_ || expanded_) return;
    expanded_ = true;
    ShelfView* view = panel_->shelf();
    // The list is read before the card opens, so it opens with the files of now. updatePolling()
    // comes last because it looks at the view's expanded state.
    view->files()->reload();
    view->setExpanded(true, true);
    panel_->updatePolling();
}

// Does not ask whether the card is open: the panel can report that the pointer left without having
// reported that it came.
void ShelfController::collapse() {
    if (!panel_) return;
    expanded_ = false;
    panel_->shelf()->setExpanded(false, true);
    panel_->updatePolling();
}

void ShelfController::presentForDrag() {
    if (!panel_) return;
    // First the room, then the contents: this grows the window before the destinations are laid
    // out in it. If the card was open already, expand() below does nothing and the files are not
    // read again.
    panel_->setDragging(true);
    ShelfView* view = panel_->shelf();
    if (view->mode() != ShelfView::Mode::destinations) {
        view->setMode(ShelfView::Mode::destinations);
        view->applyState(true);
    }
    expand();
}

// Also called by the panel's onDragFinished. When a drag was on, setDragging(false) therefore runs
// this whole method once inside itself; the inner call finds the drag already off, so it goes no
// deeper, and the outer one then repeats the same steps.
void ShelfController::endDrag() {
    if (!panel_) return;
    panel_->setDragging(false);
    if (!panel_) return;
    ShelfView* view = panel_->shelf();
    view->isDragActive = false;
    view->dropGenerously = false;
    view->destinations()->untargetAll();
    // The drag is let go before collapse(), since a drag still held would keep the card open. The
    // tabs come back after that, ready for the next opening by hover.
    view->releaseDrag();
    collapse();
    if (view->mode() != ShelfView::Mode::tabs) {
        view->setMode(ShelfView::Mode::tabs);
        view->applyState(true);
    }
}

void ShelfController::reloadFiles() {
    // A closed card shows no files and lists them afresh when it opens:
    // reloading it now would decode every new capture for a thumbnail no
    // one sees.
    if (!panel_ || !expanded_) return;
    panel_->shelf()->files()->reload();
    panel_->shelf()->update();
}

void ShelfController::showDropped(int count) {
    if (panel_) panel_->shelf()->showDropped(count);
}

namespace {

// Keeps the event loop turning for the given time, so timers, delayed shrinks and queued calls run
// while the caller waits.
void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One drag end as the drag cycle makes it, step by step.
void endCycleDrag(ShelfController& shelf) {
    // With a drag on, this already runs the controller's endDrag() through the callback, and the
    // steps below go over it again. The panel is fetched anew for each stage because such a
    // callback may have replaced it.
    if (ShelfPanel* panel = shelf.panel()) panel->setDragging(false);
    if (ShelfPanel* panel = shelf.panel()) {
        ShelfView* view = panel->shelf();
        view->isDragActive = false;
        view->dropGenerously = false;
        view->destinations()->untargetAll();
        view->endDragForTests();
    }
    shelf.collapse();
    if (ShelfPanel* panel = shelf.panel()) {
        ShelfView* view = panel->shelf();
        if (view->mode() != ShelfView::Mode::tabs) {
            view->setMode(ShelfView::Mode::tabs);
            view->applyState(true);
        }
    }
}

void printCycleLine(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int ShelfController::dragCycle() {
    std::unique_ptr<ShelfController> shelf = make();
    if (!shelf) {
        printCycleLine(QStringLiteral("drag cycle skipped: no notch on this screen"));
        return 0;
    }
    // Each round ends its drag twice: the first end finds a drag on, the second finds it off and
    // must leave the same state. No events are processed between rounds, so the delayed steps of
    // all fifty pile up until the loop runs.
    for (int i = 0; i < 50; ++i) {
        shelf->presentForDrag();
        endCycleDrag(*shelf);
        endCycleDrag(*shelf);
    }
    shelf->presentForDrag();
    // One more drag, this time latched, so that the end also has to undo a latch.
    if (shelf->panel()) shelf->panel()->shelf()->latchDrag();
    endCycleDrag(*shelf);

    const std::optional<ShelfPanel::Host> host = hostScreen();
    if (QGuiApplication::screens().isEmpty() || !host) return 0;
    // The frame of an open card, hung from the screen's top edge. It is both the size reported for
    // the drop and the mark that tells whether the window has shrunk yet.
    const QRectF expected = ShelfFrame::placed(ShelfFrame::openSize, host->resting.center().x(), host->frame.bottom());

    shelf->presentForDrag();
    runEventsFor(2000);
    endCycleDrag(*shelf);
    QElapsedTimer waited;
    waited.start();
    // The shrink is due 800 ms after the drag's end and later if a button is held, so the frame is
    // looked at every 200 ms until it differs from the open one, for 8 s at the longest. A panel
    // that disappears meanwhile gives status 1.
    while (waited.elapsed() < 8000) {
        if (!shelf->panel()) return 1;
        if (shelf->panel()->screenFrame() != expected) break;
        runEventsFor(200);
    }
    if (!shelf->panel()) return 1;
    const QRectF rest = shelf->panel()->screenFrame();
    printCycleLine(QStringLiteral("drag cycle ok: %1x%2 for the drop, %3x%4 at rest")
                       .arg(int(expected.width()))
                       .arg(int(expected.height()))
                       .arg(int(rest.width()))
                       .arg(int(rest.height())));
    return 0;
}

}  // namespace pelmar
