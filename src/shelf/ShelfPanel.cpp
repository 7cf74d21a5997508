/*
 * Works out one window's frame, input shape and hover state from the view's callbacks,
 * desktop-wide button and selection watches, and a pointer poll. A drag, whether noticed here or
 * announced through setDragging(), first sets its flags; the shape and the wanted frame are then
 * computed from them. Growth is immediate, while shrinking, hover reports and the end of a noticed
 * drag wait on Delays. Shrinks and hover reports carry a ticket, and raising its counter voids
 * those still waiting. teardown() is final: tornDown_ is not reset, and the frame, hover and
 * polling methods do nothing after it.
 */
#include "shelf/ShelfPanel.h"

#include "design/PanelWindow.h"
#include "platform/Compositor.h"
#include "platform/Screens.h"
#include "platform/WindowHints.h"
#include "shelf/ShelfView.h"
#include "shelf/core/Delays.h"
#include "shelf/core/ShelfFrame.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

namespace pelmar {

namespace {

std::chrono::milliseconds panelMs(int ms) { return std::chrono::milliseconds(ms); }

}  // namespace

ShelfPanel::ShelfPanel(const Host& host, QWidget* parent) : QWidget(parent), host_(host), shelf_(new ShelfView(this)) {
    PanelWindow::setUp(this, WindowLevel::status);
    // Over any top panel, exactly on the screen's top edge: no window
    // manager moves or frames it.
    setWindowFlag(Qt::X11BypassWindowManagerHint);
    setWindowTitle(QStringLiteral("Shelf"));

    // The callbacks and watches may fire late, so they hold a guarded pointer. Each also tests the
    // outer callback, because the owner can set those only after this constructor has returned.
    QPointer<ShelfPanel> self(this);
    shelf_->onHoverChanged = [self](bool hovering) {
        if (self && self->onHoverChanged) self->onHoverChanged(hovering);
    };
    shelf_->onDrop = [self](const Files& files, std::optional<int> zone) {
        if (self && self->onDrop) self->onDrop(files, zone);
    };
    shelf_->onOpen = [self](const std::filesystem::path& file) {
        if (self && self->onOpen) self->onOpen(file);
    };
    shelf_->onNeedsRoom = [self] {
        if (self) self->syncFrame(false);
    };
    shelf_->onDragEnded = [self] {
        if (self) self->dragOffLater();
    };
    shelf_->onOutlineChanged = [self] {
        if (self) self->updateShape();
    };
    // Mouse moves over the card go to the view that fills the window; the filter lets the panel
    // see them too.
    shelf_->installEventFilter(this);

    poll_.setInterval(pollMs);
    connect(&poll_, &QTimer::timeout, this, &ShelfPanel::poll);

    // Screen space has y pointing up, so QRectF's bottom(), the larger y, is the screen's top
    // edge: a frame at y 0 with height 1080 gives 1080.
    setFrame(ShelfFrame::placed(ShelfFrame::openSize, host_.resting.center().x(), host_.frame.bottom()));

    // The raw left button and new drag sources anywhere on the desktop.
    GlobalInput& input = GlobalInput::shared();
    watches_.push_back(input.watchButtons([self](const PointerButton& b) {
        if (!self || b.button != 1) return;
        self->button1_ = b.pressed;
        if (b.pressed) {
            // A press starts a new serial, which voids a drag end still waiting from the last
            // release. The position is stored here because polling may already be running for an
            // open card, and updatePolling() then stores none; an old position would make a plain
            // click look like a drag.
            ++self->dragSerial_;
            self->lastPolled_ = self->pointer().position;
        } else {
            // The drag is ended later, not at the release, so the window keeps its full size and
            // input area for a drop that arrives just after it.
            self->dragOffLater();
        }
        self->updateShape();
        self->updatePolling();
    }));
    watches_.push_back(input.watchSelectionOwner(QStringLiteral("XdndSelection"), [self](const SelectionOwner& o) {
        // A non-zero owner means some program has begun an X drag. An owner of 0 is ignored: the
        // button's release ends the drag.
        if (self && o.owner != 0) self->dragOn();
    }));
    pointerMoved();
}

ShelfPanel::~ShelfPanel() {
    watches_.clear();
    ++shrinkTicket_;
    ++hoverTicket_;
}

bool ShelfPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shelf_ && event->type() == QEvent::MouseMove) pointerMoved();
    return QWidget::eventFilter(watched, event);
}

void ShelfPanel::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    pointerMoved();
}

void ShelfPanel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    pointerMoved();
}

void ShelfPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    shelf_->setGeometry(rect());
    updateShape();
}

void ShelfPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asked at each show, so a compositor started or stopped since then counts from the next show
    // on. Platforms other than X11 are taken as composited. Clearing shapeSet_ makes updateShape()
    // send the shape even if it equals the last one.
    compositor_ = QGuiApplication::platformName() != QLatin1String("xcb") || Compositor::running();
    shapeSet_ = false;
    updateShape();
    QPointer<ShelfPanel> self(this);
    static const char* watchedProperty = "pelmarShelfObscuredWatch";
    // The property marks the watch as installed, so showing the window again does not add a second
    // one.
    if (!property(watchedProperty).toBool() && windowHandle()) {
        setProperty(watchedProperty, true);
        // Raised again whenever another window is stacked over it.
        WindowHints::watchObscured(windowHandle(), [self] {
            if (self && self->isVisible() && !self->tornDown_) PanelWindow::orderFront(self);
        });
    }
}

// frame_ keeps the exact y-up rectangle while the window gets whole pixels. Later comparisons use
// frame_, so rounding cannot pass for a change. The view is sized here as well because Qt holds
// back the resize event of a hidden window until it is shown.
void ShelfPanel::setFrame(const QRectF& frame) {
    frame_ = frame;
    setGeometry(Screens::fromScreenSpace(frame, host_.primary).toRect());
    shelf_->setGeometry(rect());
}

bool ShelfPanel::buttonsDown() const { return pointer().buttonsDown; }

QRectF ShelfPanel::wantedFrame() const {
    ShelfFrame::Inputs in;
    in.latched = shelf_->isDragLatched;
    in.generous = shelf_->dropGenerously;
    in.active = shelf_->isDragActive;
    in.buttonsDown = buttonsDown();
    in.expanded = shelf_->isExpanded();
    in.idle = shelf_->idle().kind;
    in.resting = shelf_->restingRect().size();
    return ShelfFrame::placed(ShelfFrame::wantedSize(in), host_.resting.center().x(), host_.frame.bottom());
}

// Sets no drag or button input, so it gives the size the window will come down to once these are
// over. syncFrame() compares against it to see whether a shrink is still owed.
QRectF ShelfPanel::settledFrame() const {
    ShelfFrame::Inputs in;
    in.expanded = shelf_->isExpanded();
    in.idle = shelf_->idle().kind;
    in.resting = shelf_->restingRect().size();
    return ShelfFrame::placed(ShelfFrame::settledSize(in), host_.resting.center().x(), host_.frame.bottom());
}

// Grows at once if the view needs it and otherwise only plans a shrink. The view's own request for
// room passes false, so applyState() is not called back into the view while it is asking.
void ShelfPanel::syncFrame(bool reframing) {
    if (tornDown_) return;
    const bool keepUnion = dragging_ || buttonsDown();
    if (const std::optional<QRectF> grown = ShelfFrame::grown(frame_, wantedFrame(), keepUnion)) {
        setFrame(*grown);
        if (reframing) shelf_->applyState(false);
    }
    // Already at rest size: a shrink still waiting has nothing left to do and is voided.
    if (frame_ == settledFrame()) {
        ++shrinkTicket_;
        shrinkPending_ = false;
    } else {
        scheduleShrink();
    }
}

// Has no test for a drag because wantedFrame() takes it into account. It leaves a waiting shrink
// alone; that one later finds the frame right and returns.
void ShelfPanel::fitFrameNow() {
    if (tornDown_) return;
    const QRectF wanted = wantedFrame();
    if (wanted == frame_) return;
    setFrame(wanted);
    shelf_->applyState(false);
}

void ShelfPanel::scheduleShrink() {
    shrinkPending_ = true;
    // Each call starts the wait afresh: calls at 0 and 500 ms give one shrink at 1300 ms, since
    // the first finds its ticket outdated.
    const quint64 ticket = ++shrinkTicket_;
    Delays::shared().after(panelMs(shrinkMs), this, [this, ticket] {
        if (ticket != shrinkTicket_) return;
        shrinkPending_ = false;
        // The window must not shrink under a drag or a held button, so the wait is repeated every
        // 800 ms until both are over.
        if (dragging_ || buttonsDown()) {
            scheduleShrink();
            return;
        }
        fitFrameNow();
    });
}

void ShelfPanel::setDragging(bool on) {
    if (on == dragging_) return;
    dragging_ = on;
    // Set before syncFrame(), which reads it through wantedFrame().
    shelf_->dropGenerously = on;
    updateShape();
    if (on) {
        syncFrame(true);
        return;
    }
    scheduleShrink();
    // Comes last because the owner calls setDragging(false) again from here. dragging_ is already
    // off by then, so that call returns at once.
    if (onDragFinished) onDragFinished();
}

// A drag noticed by the panel itself. It only makes room and opens the input area; the owner is
// told of the end, not of the start.
void ShelfPanel::dragOn() {
    if (dragging_ || tornDown_) return;
    dragging_ = true;
    shelf_->dropGenerously = true;
    updateShape();
    syncFrame(true);
}

void ShelfPanel::dragOff() {
    if (!dragging_) return;
    dragging_ = false;
    shelf_->dropGenerously = false;
    updateShape();
    scheduleShrink();
    if (onDragFinished) onDragFinished();
}

void ShelfPanel::dragOffLater() {
    QPointer<ShelfPanel> self(this);
    // Late under load, the end of a drag can come after the next one began;
    // that one is not its to end.
    const quint64 drag = dragSerial_;
    Delays::shared().after(panelMs(dragOffMs), this, [self, drag] {
        if (self && self->dragSerial_ == drag) self->dragOff();
    });
}

bool ShelfPanel::hitTest() const {
    const QPointF p = QPointF(pointer().position - geometry().topLeft());
    return ShelfFrame::hovering(p, shelf_->currentPath(), shelf_->isExpanded());
}

// Called for every hint of movement; it acts only when the pointer has crossed the outline.
// inside_ changes at once, so isPointerInside() runs ahead of onHoverChanged by the delay.
void ShelfPanel::pointerMoved() {
    if (tornDown_) return;
    const bool inside = hitTest();
    updatePolling();
    if (inside == inside_) return;
    inside_ = inside;
    // A new crossing voids the report of the last one. In at 0 and out at 100 ms: the entry due at
    // 220 is dropped, and at 250 the owner hears false without a true before it.
    const quint64 ticket = ++hoverTicket_;
    Delays::shared().after(panelMs(inside ? enterMs : leaveMs), this, [this, ticket, inside] {
        if (ticket != hoverTicket_ || tornDown_) return;
        // Only a pointer that stayed counts: a quick crossing opens nothing.
        if (hitTest() == inside && onHoverChanged) onHoverChanged(inside);
    });
}

// The poll is needed because another program's drag keeps mouse moves from this window. If the
// timer already runs as wanted nothing is touched, so the stored position stays that of the last
// tick.
void ShelfPanel::updatePolling() {
    const bool wanted = !tornDown_ && (shelf_->isExpanded() || button1_);
    if (wanted == poll_.isActive()) return;
    if (wanted) {
        lastPolled_ = pointer().position;
        poll_.start();
    } else {
        poll_.stop();
    }
}

void ShelfPanel::poll() {
    const QPoint now = pointer().position;
    const bool moved = !lastPolled_ || *lastPolled_ != now;
    lastPolled_ = now;
    if (moved) {
        // The first movement with the left button down is a drag.
        if (button1_ && !dragging_) dragOn();
        pointerMoved();
    }
    updatePolling();
}

void ShelfPanel::updateShape() {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !isVisible()) return;
    const QRegion outline(shelf_->paintedPath().toFillPolygon().toPolygon());
    // Only what changed goes to the server: a new shape makes it expose
    // the window again, and every click anywhere comes through here.
    if (!compositor_) {
        // Cut to the outline: the rest is neither drawn nor takes input.
        if (outline == shape_ && shapeSet_) return;
        shape_ = outline;
        shapeSet_ = true;
        setMask(outline);
        return;
    }
    // While any of these holds, the whole window takes input, so a drop beside the painted card
    // still lands on it.
    const bool whole = dragging_ || button1_ || shelf_->isDragActive || shelf_->isDragLatched ||
                       shelf_->dropGenerously;
    // The full rectangle is remembered even though no region is sent for it: if the window grows
    // during a drag the two differ, and the shape is set again.
    const QRegion input = whole ? QRegion(rect()) : outline;
    if (input == shape_ && shapeSet_) return;
    shape_ = input;
    shapeSet_ = true;
    WindowHints::setInputShape(winId(), whole ? std::nullopt : std::optional<QRegion>(outline));
}

// Stops every source of later work before hiding. tornDown_ is set ahead of hide(), so a leave
// event caused by hiding starts no new hover delay.
void ShelfPanel::teardown() {
    watches_.clear();
    ++shrinkTicket_;
    shrinkPending_ = false;
    ++hoverTicket_;
    poll_.stop();
    shelf_->stopEverything();
    tornDown_ = true;
    hide();
}

}  // namespace pelmar
