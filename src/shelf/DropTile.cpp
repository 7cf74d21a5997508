/*
 * Shows a small tile that widens into a row of destination cards while a drag is over it, and
 * passes the dropped files to the chosen one. The grid takes the drag events and reports them
 * through callbacks; the window answers by animating its geometry. Each resize is passed on to the
 * grid, whose width alone decides how far the cross-fade has come and whether a card can be
 * targeted. A drop fixes the card index first, resolves the files, hides the tile and then runs
 * the destination's action. The static functions share one window, which must exist before it is
 * placed or shown.
 */
#include "shelf/DropTile.h"

#include "design/GlassStyle.h"
#include "design/Icons.h"
#include "design/PanelWindow.h"
#include "design/Toast.h"
#include "design/core/Motion.h"
#include "design/core/Theme.h"
#include "platform/PointerQuery.h"
#include "shell/NoTrayNotice.h"
#include "shelf/DropDestinations.h"
#include "shelf/DropReceiver.h"
#include "shelf/core/DropGridGeometry.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

namespace pelmar {

namespace G = DropGridGeometry;

// ---------------------------------------------------------------- DropGrid

DropGrid::DropGrid(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void DropGrid::setTargeted(std::optional<int> index) {
    if (index == targeted_) return;
    targeted_ = index;
    update();
}

// The answer depends on the current width, so the same `x` can target nothing at first and a card
// once the tile has widened. That is why each move asks again.
std::optional<int> DropGrid::targetAt(qreal x) const {
    if (!G::targeting(width())) return std::nullopt;
    return G::cardIndex(x, width());
}

void DropGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF bounds = size();
    // The tile itself: black, rounded (the window is cut to the same shape
    // where no compositor blends its corners).
    p.fillPath(GlassStyle::roundedPath(rect(), G::radius), Qt::black);
    // The two halves of the fade never overlap. At 0.25 the "Drop here" card has opacity 1 - 0.5 =
    // 0.5, at 0.75 the row has (0.75 - 0.5) * 2 = 0.5, and at exactly 0.5 neither is drawn.
    const qreal progress = G::progress(bounds.width());
    const qreal dpr = devicePixelRatioF();
    if (progress < 0.5) {
        p.save();
        p.setOpacity(1 - 2 * progress);
        DropCard::draw(p, G::flipped(G::compactCard(bounds), bounds.height()), QStringLiteral("Drop here"),
                       Theme::tileImage(26, dpr), false);
        p.restore();
    }
    if (progress > 0.5) {
        p.save();
        p.setOpacity((progress - 0.5) * 2);
        for (int i = 0; i < G::cardCount; ++i) {
            const auto& destination = G::destinations[size_t(i)];
            // An empty `targeted_` equals no index, so without a target all cards are drawn plain.
            const bool active = targeted_ == i;
            const QColor ink = active ? Theme::accent() : Theme::Ink::secondary();
            const QImage icon = Icons::image(QString::fromLatin1(destination.symbol), 21, ink, dpr);
            DropCard::draw(p, G::flipped(G::card(i, bounds), bounds.height()),
                           QString::fromLatin1(destination.title), icon, active);
        }
        p.restore();
    }
}

void DropGrid::dragEnterEvent(QDragEnterEvent* event) {
    // Decided once per drag: the offer does not change while it hovers.
    dragAccepted_ = DropReceiver::accepts(MimePasteboard(event->mimeData()));
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    // Widening is asked for first, but targetAt reads whatever width the grid has at that moment.
    // Later moves pick up the card as the tile grows.
    if (onExpand) onExpand();
    setTargeted(targetAt(event->position().x()));
    // Always a copy, so the source is not told that its files were moved away.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    setTargeted(targetAt(event->position().x()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropGrid::dragLeaveEvent(QDragLeaveEvent*) {
    // `dragAccepted_` is left as it is, because the next enter decides it afresh.
    setTargeted(std::nullopt);
    if (onCollapse) onCollapse();
}

void DropGrid::dropEvent(QDropEvent* event) {
    // Before the tile has widened far enough, a drop keeps the files.
    const int index = targetAt(DropReceiver::dropPoint(this, event->position()).x()).value_or(0);
    // The index above is already fixed, so clearing the highlight does not lose the choice. It has
    // to be taken early, as the files may arrive after the tile has changed size.
    setTargeted(std::nullopt);
    const MimePasteboard pasteboard(event->mimeData());
    // The offer is examined again only when no accepted enter came before this drop.
    if (!dragAccepted_ && !DropReceiver::accepts(pasteboard)) {
        event->ignore();
        return;
    }
    dragAccepted_ = false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QPointer<DropGrid> self(this);
    // This may run before resolve returns or much later, so it captures only the guarded pointer
    // and the index, and nothing that belongs to the event.
    DropReceiver::resolve(pasteboard, this, [self, index](DropReceiver::Files files) {
        if (self && self->onDrop) self->onDrop(std::move(files), index);
    });
}

// ---------------------------------------------------------------- DropTile

namespace {

// The pointer clears itself if the window is destroyed. shared() then returns null, and the next
// prewarm() makes a new tile.
QPointer<DropTile>& sharedTile() {
    static QPointer<DropTile> tile;
    return tile;
}

// The first screen is the reference for converting between Qt's coordinates and y-up screen space.
// With no screens the rectangle is empty.
QRectF primaryGeometry(const std::vector<ScreenInfo>& screens) {
    return screens.empty() ? QRectF() : QRectF(screens.front().geometry);
}

}  // namespace

const std::vector<DropTile::Destination>& DropTile::destinations() {
    static const std::vector<Destination> table = [] {
        // Actions are paired with the titles and symbols in DropGridGeometry by position: entry 2
        // here, compress, runs for card 2. A card added, removed or moved there needs the same
        // change here.
        const std::function<void(const Files&)> actions[] = {
            &DropDestinations::keepInLibrary, &DropDestinations::annotate, &DropDestinations::compress,
            &DropDestinations::convert, &DropDestinations::copy};
        std::vector<Destination> list;
        for (int i = 0; i < G::cardCount; ++i)
            list.push_back({QString::fromLatin1(G::destinations[size_t(i)].symbol),
                            QString::fromLatin1(G::destinations[size_t(i)].title), actions[i]});
        return list;
    }();
    return table;
}

DropTile::DropTile()
    : FloatingPanel(G::expanded.toSize(), G::radius, GlassMaterial::underWindowBackground), grid_(new DropGrid(this)) {
    setLevel(WindowLevel::status);
    setWindowTitle(QStringLiteral("Drop tile"));
    // A plain black view in place of the glass.
    delete takeGlass();
    setAttribute(Qt::WA_AcceptDrops);
    grid_->setGeometry(rect());

    // The callbacks hold a guarded pointer, so one that fires after the tile is gone does nothing.
    QPointer<DropTile> self(this);
    grid_->onExpand = [self] {
        if (self) self->setExpanded(true, true);
    };
    grid_->onCollapse = [self] {
        if (self) self->setExpanded(false, true);
    };
    grid_->onDrop = [self](Files files, int index) {
        if (!self) return;
        // The tile goes away first, also when no file came of the drop, so neither the toast nor
        // the action appears beside it.
        DropTile::hide();
        if (files.empty()) {
            Toast::show(QStringLiteral("Nothing to keep"), QStringLiteral("That link had no image behind it"),
                        QStringLiteral("exclamationmark.circle"), 2.8);
            return;
        }
        // After the drop handler has returned.
        QTimer::singleShot(0, qApp, [files = std::move(files), index] {
            // Empty lists have returned above, which keeps the promise that an action gets at
            // least one file. at() throws on an index outside the table.
            DropTile::destinations().at(size_t(index)).perform(files);
        });
    };
}

DropTile* DropTile::shared() { return sharedTile().data(); }

void DropTile::prewarm() {
    if (sharedTile()) return;
    auto* tile = new DropTile();  // lives for the process
    sharedTile() = tile;
    tile->corner_ = QPointF();
    // Made once, never mapped until a drag: the window exists, so showing it
    // costs only a map.
    tile->winId();
}

QPointF DropTile::cornerFor(const std::vector<ScreenInfo>& screens, QPointF pointer) {
    if (screens.empty()) return {};
    const ScreenInfo* under = &screens.front();
    // The lookup uses the full geometry, so a pointer over a desktop panel still counts. With
    // screens spanning x 0 to 1919 and 1920 to 3839, a pointer at x 2500 picks the second; one
    // outside both keeps the first.
    for (const ScreenInfo& screen : screens)
        if (QRectF(screen.geometry).contains(pointer)) {
            under = &screen;
            break;
        }
    // The corner comes from the available area instead, which leaves out space reserved by panels.
    const QRectF visible = Screens::toScreenSpace(QRectF(under->availableGeometry), primaryGeometry(screens));
    return G::corner(visible);
}

// Reads `corner_`, so that has to be set for the right screen before this is called.
QRect DropTile::frameFor(bool expanded) const {
    const QRectF frame = G::frame(corner_, expanded ? G::expanded : G::compact);
    return Screens::fromScreenSpace(frame, primaryGeometry(Screens::shared().all())).toRect();
}

void DropTile::show() {
    prewarm();
    DropTile* tile = shared();
    if (tile->showing_) return;
    tile->showing_ = true;
    tile->corner_ = cornerFor(Screens::shared().all(), queryPointer().position);
    // A drop hides the tile while it is still expanded, so the state and the highlight are reset
    // here for the next drag.
    tile->expanded_ = false;
    tile->grid_->setTargeted(std::nullopt);
    // Placed before it is mapped, so it does not appear at its previous position first.
    tile->setGeometry(tile->frameFor(false));
    NoTrayNotice::standClearOf(tile->frameFor(true));  // the open tile covers no notice either
    tile->setWindowOpacity(1);
    PanelWindow::orderFront(tile);
}

void DropTile::hide() {
    DropTile* tile = shared();
    if (!tile || !tile->showing_) return;
    tile->showing_ = false;
    // Unmapped rather than made transparent: without a compositor a
    // transparent window still shows black.
    tile->QWidget::hide();
}

// A resize during the base class's constructor does not reach this override, so `grid_` is set by
// the time it runs.
void DropTile::resizeEvent(QResizeEvent* event) {
    FloatingPanel::resizeEvent(event);
    grid_->setGeometry(rect());  // its redraws during a resize make the cross-fade
}

void DropTile::setExpanded(bool expanded, bool animated) {
    const bool was = expanded_;
    expanded_ = expanded;
    const QRect target = frameFor(expanded);
    // The animation starts from the current geometry, so a drag that leaves halfway through the
    // widening shrinks the tile from the size it had reached.
    if (animated && was != expanded && showing_) {
        auto* animation = new QPropertyAnimation(this, "geometry", this);
        animation->setDuration(expanded ? expandMs : collapseMs);
        animation->setStartValue(geometry());
        animation->setEndValue(target);
        // Expanding overshoots a little; collapsing eases in.
        animation->setEasingCurve(expanded ? Motion::bezier(0.2, 0.9, 0.25, 1.12) : Motion::bezier(0.42, 0, 1, 1));
        runAnimation(animation);
        return;
    }
    // Without animation, with the state unchanged or while hidden, the final rectangle is set at
    // once.
    setGeometry(target);
}

}  // namespace pelmar
