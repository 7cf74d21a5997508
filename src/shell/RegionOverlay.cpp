/*
 * Lets the user drag out a rectangle over frameless windows, one per screen, and hands the result
 * to a completion. A Picker holds the selection and the drag in Qt global coordinates; its views
 * forward mouse and key events to it, and read the selection back when they paint. gPicker names
 * the open picker and has to be set before show(), because show() may already call finish().
 * Release, Escape and a new begin() all lead to finish(), which takes the windows down and runs
 * the completion a moment later. Pickers and views delete themselves through the event loop.
 */
#include "shell/RegionOverlay.h"

#include "design/core/Theme.h"
#include "platform/CaptureExclusion.h"
#include "platform/Compositor.h"
#include "platform/ScreenGrabber.h"
#include "platform/Screens.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <stdexcept>
#include <syslog.h>
#include <typeinfo>
#include <vector>

namespace pelmar {

// ---------------------------------------------------------------------------
// Geometry

namespace RegionPicking {

// Width and height come out non-negative for any drag direction: from (300, 200) to (100, 250) the
// result starts at (100, 200) and measures 200 by 50.
QRectF span(QPointF a, QPointF b) {
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QSizeF(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}

QString readoutText(std::optional<QSizeF> dragged, QPointF pointer) {
    const double first = dragged ? dragged->width() : pointer.x();
    const double second = dragged ? dragged->height() : pointer.y();
    return QString::number(std::lround(first)) + u'\n' + QString::number(std::lround(second));
}

// Each axis flips on its own. With bounds 1000 wide and text 40 wide, a pointer at x = 942 puts
// the text at 956, ending exactly at the 4-point margin; at x = 950 it would pass 996, so the text
// starts at 950 - 14 - 40 = 896.
QPointF readoutOrigin(QPointF pointer, QSizeF text, QSizeF bounds) {
    double x = pointer.x() + 14;
    if (pointer.x() + 14 + text.width() > bounds.width() - 4) x = pointer.x() - 14 - text.width();
    double y = pointer.y() + 14;
    if (pointer.y() + 14 + text.height() > bounds.height() - 4) y = pointer.y() - 14 - text.height();
    return {x, y};
}

}  // namespace RegionPicking

// ---------------------------------------------------------------------------
// Exception trap

namespace {

// __cxa_demangle returns a malloc'ed buffer, so the pointer carries std::free as its deleter. If
// demangling fails, the raw type name is returned instead.
std::string typeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace

// Catching by reference keeps the thrown object's own type, so typeid names std::invalid_argument,
// say, and not std::exception. Name and message are copied into strings because the exception is
// gone once the handler ends.
std::optional<TrappedException> ExceptionTrap(const std::function<void()>& block) {
    try {
        block();
    } catch (const std::exception& e) {
        return TrappedException{typeName(typeid(e)), e.what() ? e.what() : ""};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Picker

namespace {

constexpr int kCompletionDelayMs = 50;
// A readout that throws can do so on each repaint, so only the first three skips reach the log;
// later ones are just counted.
constexpr int kMaxLoggedSkips = 3;

int gReadoutSkips = 0;
std::function<void()> gReadoutProbe;

// Built on first use and then kept, because a QPixmap can't be created before the application
// object exists.
const QCursor& crosshair() {
    static const QCursor cursor = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Four arms from 4 to 28 with a 4-point gap around the hot spot;
        // the half-pixel offset keeps the 1-pixel line on one pixel column.
        const double c = 16.5;
        path.moveTo(14, c); path.lineTo(4, c);
        path.moveTo(18, c); path.lineTo(28, c);
        path.moveTo(c, 14); path.lineTo(c, 4);
        path.moveTo(c, 18); path.lineTo(c, 28);
        // The wide white stroke goes down first and the thin black one over it, which leaves a
        // light rim on both sides of the line and keeps the cross visible on dark and on light
        // ground.
        p.strokePath(path, QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::FlatCap));
        p.strokePath(path, QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap));
        p.end();
        return QCursor(pixmap, 16, 16);
    }();
    return cursor;
}

// As with the cursor, the font is looked up on the first call, which must come after the
// application is created. A fixed-pitch font keeps the text from shifting sideways as its digits
// change.
const QFont& readoutFont() {
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(11);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

// The largest box a readout can take, for repainting only around the pointer.
const QSizeF& readoutReach() {
    static const QSizeF reach = [] {
        QFontMetricsF m(readoutFont());
        // The sample is a sign and six digits on each of two lines. The 14 is the gap that
        // readoutOrigin() leaves beside the pointer, and the 6 is slack for the halo and for
        // rounding.
        QRectF r = m.boundingRect(QRectF(), Qt::AlignLeft, QStringLiteral("-888888\n-888888"));
        return QSizeF(14 + r.width() + 6, 14 + r.height() + 6);
    }();
    return reach;
}

void reportSkip(const TrappedException& e) {
    ++gReadoutSkips;
    if (gReadoutSkips > kMaxLoggedSkips) return;
    const std::string line = "pelmar: overlay readout skipped: " + e.name + ": " + e.reason;
    syslog(LOG_WARNING, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

class Picker;
// The open picker, or null. finish() goes on only while this still points to its own picker, which
// is what limits each completion to one run.
Picker* gPicker = nullptr;

// One screen's overlay window. It keeps no selection of its own: input goes to the picker in
// global coordinates, so that a drag can cross from one screen to the next, and painting asks the
// picker what to leave bright.
class OverlayView final : public QWidget {
public:
    OverlayView(const ScreenInfo& screen, Picker* owner, bool composited, QImage backdrop);
    ~OverlayView() override;

    // Takes the pointer in view coordinates; nothing means that the pointer is elsewhere and hides
    // the readout.
    void setPointer(std::optional<QPointF> local);
    // Repaints what changed between two selections (Qt global coordinates).
    void selectionChanged(const std::optional<QRectF>& before, const std::optional<QRectF>& after);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF localHole(const std::optional<QRectF>& global) const;
    QRect readoutArea(QPointF pointer) const;
    void drawReadout(QPainter& p);

    // Weak, because picker and views are each deleted later by the event loop and a late event can
    // find the picker gone.
    QPointer<Picker> owner_;
    std::optional<QPointF> pointer_;
    QImage backdrop_;  // the frozen screen when nothing composites our alpha
    bool translucent_;
    // Where the last paint put the readout, and so what has to be repainted to erase it once the
    // pointer moves.
    QRect drawnReadout_;
};

// Runs one selection from show() to finish(). It is created with new, has no parent and queues its
// own deletion in finish(), so code that runs the event loop in between must hold it through a
// QPointer.
class Picker final : public QObject {
public:
    explicit Picker(RegionOverlay::Completion completion) : completion_(std::move(completion)) {}

    void show();
    void finish(std::optional<QRectF> globalRect);
    void redraw();
    void assertCursor();

    void pointerMoved(QPointF global);
    void pressed(QPointF global);
    void dragged(QPointF global);
    void released(QPointF global);

    const std::optional<QRectF>& selection() const { return selection_; }
    bool dragging() const { return anchor_.has_value(); }
    void setSelection(std::optional<QRectF> s);
    std::vector<QPointer<OverlayView>>& windows() { return windows_; }

private:
    RegionOverlay::Completion completion_;
    // Parentless windows, released by finish() and not by the destructor.
    std::vector<QPointer<OverlayView>> windows_;
    // The view that takes the mouse and keyboard grabs: the one under the pointer when the picker
    // opens, otherwise the first.
    QPointer<OverlayView> key_;
    std::optional<QRectF> selection_;  // Qt global coordinates
    // Set from press to release; its presence is what dragging() reports.
    std::optional<QPointF> anchor_;    // Qt global coordinates
    // Read once in show(), so the conversion in finish() uses the same layout the windows were
    // placed by, even if a screen changes in between.
    std::vector<ScreenInfo> screens_;
    QRectF primary_;
    // What the user sees when nothing composites our dimming over the live
    // screen; absent with a compositor or when a screen could not be read.
    std::shared_ptr<const Capture::FrozenScreen> frozen_;
    // The window that had the keyboard before us gets it back.
    QPointer<QWindow> previousFocus_;
};

// The still screen of the picker whose completion is running.
std::shared_ptr<const Capture::FrozenScreen> gFinishedFrozen;

// --- OverlayView -----------------------------------------------------------

OverlayView::OverlayView(const ScreenInfo& screen, Picker* owner, bool composited, QImage backdrop)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      owner_(owner), backdrop_(std::move(backdrop)), translucent_(composited) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    // Without a compositor paintEvent() covers each pixel it is asked for, with the backdrop or
    // with black, so Qt need not clear the window first.
    setAttribute(Qt::WA_OpaquePaintEvent, !translucent_);
    setAttribute(Qt::WA_NoSystemBackground, true);
    // Needed to get moves with no button held, which feed the position readout before a drag
    // starts.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(crosshair());
    if (screen.screen) {
        // The native window must exist before windowHandle() is used: until then it returns null.
        create();
        windowHandle()->setScreen(screen.screen);
    }
    setGeometry(screen.geometry);
    // Our own windows never show up in a screenshot.
    CaptureExclusion::add(winId());
}

// internalWinId() returns the existing id, or zero; winId() could create a native window in the
// middle of destruction.
OverlayView::~OverlayView() { CaptureExclusion::remove(internalWinId()); }

// Shifts by the window's origin without clipping: for a view at (1920, 0), a selection starting at
// (2000, 100) starts at (80, 100). No selection gives an empty rectangle, which the callers test
// for.
QRectF OverlayView::localHole(const std::optional<QRectF>& global) const {
    if (!global) return {};
    return global->translated(-QPointF(geometry().topLeft()));
}

// Reaches the same distance to all four sides of the pointer, because the text may be flipped to
// the left or above.
QRect OverlayView::readoutArea(QPointF pointer) const {
    const QSizeF& reach = readoutReach();
    return QRectF(pointer.x() - reach.width(), pointer.y() - reach.height(), 2 * reach.width(),
                  2 * reach.height())
        .toAlignedRect();
}

void OverlayView::setPointer(std::optional<QPointF> local) {
    if (local == pointer_) return;
    // The old text has to be erased as well as the new one drawn, so both places are marked. With
    // no new position only the old place is.
    QRegion dirty(drawnReadout_);
    if (local) dirty += readoutArea(*local);
    pointer_ = local;
    update(dirty);
}

void OverlayView::selectionChanged(const std::optional<QRectF>& before,
                                   const std::optional<QRectF>& after) {
    // Only the band between the old and the new hole and the two outlines
    // change; the rest of a full-screen overlay stays as it is.
    const QRect a = localHole(before).toAlignedRect();
    const QRect b = localHole(after).toAlignedRect();
    // If the hole grows from 100 to 120 wide at the same height, only the 20-wide strip changes
    // between dimmed and bright.
    QRegion dirty = QRegion(a).xored(QRegion(b));
    for (const QRect& r : {a, b}) {
        if (r.isEmpty()) continue;
        const QRect outer = r.adjusted(-2, -2, 2, 2);
        // Leaves a ring reaching 2 pixels to each side of the edge, which holds the outline. For a
        // selection 4 pixels thick or less the inner rectangle is empty, so the whole of it is
        // repainted.
        dirty += QRegion(outer).subtracted(QRegion(r.adjusted(2, 2, -2, -2)));
    }
    // The text shows the selection's size, so it changes with the selection even where the outline
    // is far away.
    dirty += drawnReadout_;
    if (pointer_) dirty += readoutArea(*pointer_);
    // The selection may lie partly or wholly on another screen; that part is cut off here.
    update(dirty & rect());
}

// Paints in layers, bottom up: ground, dimming outside the selection, outline, readout. The clip
// keeps the work to the region that was marked dirty.
void OverlayView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    if (!p.isActive()) return;
    const QRegion region = event->region();
    p.setClipRegion(region);

    // Ground: the frozen screen, or nothing where a compositor shows what is
    // beneath us.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (!backdrop_.isNull()) {
        // The backdrop's own pixel size can differ from the view's. With a backdrop 2560 wide in a
        // view 1280 wide the scale is 2, so a dirty strip at x = 100, 50 wide, is filled from x =
        // 200, 100 wide. The max() avoids a division by zero.
        const QSizeF scale(backdrop_.width() / double(std::max(1, width())),
                           backdrop_.height() / double(std::max(1, height())));
        for (const QRect& r : region) {
            const QRectF source(r.x() * scale.width(), r.y() * scale.height(),
                                r.width() * scale.width(), r.height() * scale.height());
            p.drawImage(QRectF(r), backdrop_, source);
        }
    } else {
        // In Source mode a transparent fill replaces what was there; blended over, it would leave
        // the earlier dimming in place and each repaint would grow darker. Black serves when there
        // is neither a compositor nor a picture of the screen.
        p.fillRect(rect(), translucent_ ? QColor(Qt::transparent) : QColor(Qt::black));
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const std::optional<QRectF> selection = owner_ ? owner_->selection() : std::nullopt;
    const QRectF hole = localHole(selection);
    QRegion dim = region;
    // Taking the hole out of the clip leaves the ground inside the selection at full brightness.
    if (!hole.isEmpty()) dim -= QRegion(hole.toAlignedRect());
    p.save();
    p.setClipRegion(dim);
    p.fillRect(rect(), QColor(0, 0, 0, 89));  // black at 0.35
    p.restore();
    if (!hole.isEmpty()) {
        p.setPen(QPen(Theme::accent(), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the line just within the selection's edge.
        p.drawRect(hole.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    drawReadout(p);
}

void OverlayView::drawReadout(QPainter& p) {
    // Cleared first, so that a return before any drawing leaves no area to erase.
    drawnReadout_ = QRect();
    if (!pointer_) return;
    std::optional<QSizeF> dragged;
    // Between the press and the first move there is an anchor but no selection yet, and the
    // readout goes on showing the position.
    if (owner_ && owner_->dragging() && owner_->selection()) dragged = owner_->selection()->size();
    const QString text = RegionPicking::readoutText(dragged, *pointer_);

    QRectF box;
    // Qt doesn't support exceptions leaving an event handler, so text work runs inside the trap.
    // Measuring is guarded apart from drawing because without a box there is nowhere to draw, and
    // the overlay then simply shows no readout.
    if (auto caught = ExceptionTrap([&] {
            if (gReadoutProbe) gReadoutProbe();
            box = QFontMetricsF(readoutFont()).boundingRect(QRectF(), Qt::AlignLeft, text);
        })) {
        reportSkip(*caught);
        return;
    }
    const QPointF origin = RegionPicking::readoutOrigin(*pointer_, box.size(), size());
    const QRectF target(origin, box.size());
    if (auto caught = ExceptionTrap([&] {
            p.save();
            p.setFont(readoutFont());
            // A dark halo keeps white digits legible on any background.
            p.setPen(QColor(0, 0, 0, 110));
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (dx || dy) p.drawText(target.translated(dx, dy), Qt::AlignLeft, text);
            p.setPen(Qt::white);
            p.drawText(target, Qt::AlignLeft, text);
            p.restore();
        })) {
        reportSkip(*caught);
    }
    // Recorded even if drawing threw, since some of the text may already be painted. The 2 extra
    // pixels cover the halo.
    drawnReadout_ = target.toAlignedRect().adjusted(-2, -2, 2, 2);
}

void OverlayView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (QPointer<Picker> o = owner_) o->pressed(event->globalPosition());
}

void OverlayView::mouseMoveEvent(QMouseEvent* event) {
    QPointer<Picker> o = owner_;
    if (!o) return;
    // A move event names no single button, so the held state comes from buttons().
    if (event->buttons() & Qt::LeftButton) o->dragged(event->globalPosition());
    else o->pointerMoved(event->globalPosition());
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (QPointer<Picker> o = owner_) o->released(event->globalPosition());
}

void OverlayView::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) return;  // modifiers and other keys change nothing
    // finish() only queues this view for deletion, so the handler returns into an object that
    // still exists.
    if (QPointer<Picker> o = owner_) o->finish(std::nullopt);
}

void OverlayView::leaveEvent(QEvent*) {
    // Under our pointer grab the views learn about the pointer from the
    // picker; a leave without a grab clears this one's readout.
    if (owner_ && !owner_->windows().empty() && QWidget::mouseGrabber() == nullptr) setPointer(std::nullopt);
}

// --- Picker ----------------------------------------------------------------

void Picker::show() {
    screens_ = Screens::shared().all();
    const std::vector<ScreenInfo>& screens = screens_;
    if (screens.empty()) {
        // Works only because the caller has already set gPicker; the completion still runs later,
        // with nothing.
        finish(std::nullopt);  // nothing to pick on
        return;
    }
    primary_ = QRectF(screens.front().geometry);
    // Has to be read before our windows are activated and take the focus.
    previousFocus_ = QGuiApplication::focusWindow();
    // Without a compositor our alpha would not show the desktop beneath, so
    // the overlay dims a picture of the screen taken now, before it covers it.
    // The selection is then cut from that picture too: the windows beneath
    // would have to repaint after we leave, and slow ones come back black.
    const bool composited = Compositor::running();
    auto frozen = std::make_shared<Capture::FrozenScreen>();
    for (const ScreenInfo& screen : screens) {
        QImage backdrop;
        if (!composited) {
            const QRect where = Screens::toDevicePixels(QRectF(screen.geometry), screens);
            if (auto shot = ScreenGrabber::grab(where)) {
                backdrop = std::move(*shot);
                frozen->parts.emplace_back(where, backdrop);
            }
        }
        windows_.emplace_back(new OverlayView(screen, this, composited, backdrop));
    }
    // All screens or none: if one of two grabs fails, its view is dimmed over black and the
    // completion gets no still picture at all, rather than one with a gap. With a compositor there
    // are no parts, so this stays empty too.
    if (frozen->parts.size() == screens.size()) frozen_ = std::move(frozen);
    // Shown only after the last grab, so that no overlay can get into the picture of a later
    // screen.
    for (auto& w : windows_) {
        w->show();
        w->raise();
    }
    const QPoint at = QCursor::pos();
    for (auto& w : windows_)
        if (!key_ && w->geometry().contains(at)) key_ = w;
    if (!key_) key_ = windows_.front();
    key_->activateWindow();
    // Gives the readout a position at once, before the mouse moves.
    pointerMoved(at);

    assertCursor();
    // Four tries spread over the first 300 ms. Deleting the picker drops the ones still waiting,
    // and the gPicker test in assertCursor() stops those that fire between finish() and the
    // deletion.
    QPointer<Picker> self(this);
    for (int ms : {0, 50, 150, 300})
        QTimer::singleShot(ms, this, [self] {
            if (self) self->assertCursor();
        });
}

void Picker::assertCursor() {
    if (gPicker != this || !key_) return;
    if (!key_->isActiveWindow()) key_->activateWindow();
    // The grabs fail until the X server has mapped the window; later calls retry.
    if (QWidget::mouseGrabber() != key_) key_->grabMouse();
    else if (QWindow* handle = key_->windowHandle()) handle->setMouseGrabEnabled(true);
    // Qt records a widget as the grabber even if the window system refused, so on later calls the
    // else branches ask the native window again.
    if (QWidget::keyboardGrabber() != key_) key_->grabKeyboard();
    else if (QWindow* handle = key_->windowHandle()) handle->setKeyboardGrabEnabled(true);
    const QPoint at = QCursor::pos();
    for (auto& w : windows_)
        if (w && w->geometry().contains(at)) w->setCursor(crosshair());
}

void Picker::redraw() {
    for (auto& w : windows_)
        if (w) w->update();
}

// Each view hears of the change, because a drag on one screen can uncover part of another.
void Picker::setSelection(std::optional<QRectF> s) {
    const std::optional<QRectF> before = selection_;
    selection_ = s;
    for (auto& w : windows_)
        if (w) w->selectionChanged(before, selection_);
}

void Picker::pointerMoved(QPointF global) {
    for (auto& w : windows_) {
        if (!w) continue;
        const QRectF frame(w->geometry());
        // A view whose screen doesn't hold the pointer is told so, which removes its readout when
        // the pointer crosses over.
        w->setPointer(frame.contains(global) ? std::optional(global - frame.topLeft()) : std::nullopt);
    }
}

void Picker::pressed(QPointF global) {
    anchor_ = global;
    setSelection(std::nullopt);
    pointerMoved(global);
}

void Picker::dragged(QPointF global) {
    // The pointer goes first: selectionChanged() marks the readout's place from the position
    // stored in the view.
    pointerMoved(global);
    if (anchor_) setSelection(RegionPicking::span(*anchor_, global));
}

void Picker::released(QPointF global) {
    if (!anchor_) return;  // a release without a press is not ours
    // Measured to the release point, not taken from the last move. A click without a drag
    // therefore reports an empty rectangle, not a cancellation, and callers decide what is too
    // small.
    const QRectF rect = RegionPicking::span(*anchor_, global);
    anchor_.reset();
    finish(rect);
}

void Picker::finish(std::optional<QRectF> globalRect) {
    if (gPicker != this) return;  // the completion runs at most once
    // Cleared before anything else, so that events raised by the teardown below can't enter
    // finish() again.
    gPicker = nullptr;
    if (globalRect && !windows_.empty()) {
        // A grab of the selection that follows waits for the windows we
        // uncovered to paint it again.
        std::vector<quintptr> leaving;
        for (auto& w : windows_)
            if (w) leaving.push_back(w->internalWinId());
        // Has to come before the loop below, while the windows still exist and their ids can be
        // read.
        ScreenGrabber::expectRepaint(Screens::toDevicePixels(*globalRect, screens_), leaving);
    }
    for (auto& w : windows_) {
        if (!w) continue;
        if (QWidget::mouseGrabber() == w) w->releaseMouse();
        if (QWidget::keyboardGrabber() == w) w->releaseKeyboard();
        w->hide();
        // Not deleted directly, because the call often comes from this view's own mouse or key
        // handler.
        w->deleteLater();
    }
    windows_.clear();
    // Our windows took the keyboard; the one that had it before gets it back.
    if (previousFocus_ && previousFocus_->isVisible()) previousFocus_->requestActivate();

    std::optional<QRectF> result;
    std::shared_ptr<const Capture::FrozenScreen> frozen;
    if (globalRect) {
        result = Screens::toScreenSpace(*globalRect, primary_);
        // Only a real selection hands on the still picture; a cancelled one drops it with the
        // picker.
        frozen = std::move(frozen_);
    }
    // The delay lets the overlay leave the screen before the caller grabs it.
    QTimer::singleShot(kCompletionDelayMs, qApp,
                       [completion = std::move(completion_), result, frozen] {
                           // Readable through frozenScreen() only while the completion runs; a
                           // caller who needs it for longer keeps the shared pointer.
                           gFinishedFrozen = frozen;
                           if (completion) completion(result);
                           gFinishedFrozen.reset();
                       });
    deleteLater();
}

// Other events are handled meanwhile too, including an Escape that ends the picker, so callers
// must check their pointers afterwards.
void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

// ---------------------------------------------------------------------------
// RegionOverlay

void RegionOverlay::begin(Completion completion) {
    // The cancelled picker's completion is only queued here; it runs with nothing after the new
    // picker is already up.
    if (gPicker) gPicker->finish(std::nullopt);
    auto* picker = new Picker(std::move(completion));
    gPicker = picker;
    picker->show();
}

void RegionOverlay::drawCycle() {
    if (gPicker) gPicker->finish(std::nullopt);
    auto* picker = new Picker([](std::optional<QRectF>) {});
    gPicker = picker;
    picker->show();

    QPointer<Picker> guard(picker);
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (guard && !screens.empty()) {
        const QRectF primary(screens.front().geometry);
        picker->setSelection(Screens::fromScreenSpace(QRectF(100, 100, 400, 300), primary));
        picker->redraw();
        // repaint() draws at once, so the paint code runs even if the loop below has no paint
        // events to deliver.
        for (auto& w : picker->windows())
            if (w) w->repaint();
    }
    runEventsFor(300);

    int count = 0;
    if (guard) {
        // Counted before finish() empties the list; it stays 0 if the picker went away during the
        // wait.
        count = static_cast<int>(picker->windows().size());
        picker->finish(std::nullopt);
    }
    (void)ExceptionTrap([] { throw std::invalid_argument("rehearsal"); });
    // Reached only if the trap caught the exception thrown just above.
    std::printf("overlay cycle ok: %d windows drawn and torn down, exception guard holds\n", count);
    std::fflush(stdout);
}

std::shared_ptr<const Capture::FrozenScreen> RegionOverlay::frozenScreen() { return gFinishedFrozen; }

bool RegionOverlay::isActive() { return gPicker != nullptr; }

int RegionOverlay::windowCount() {
    return gPicker ? static_cast<int>(gPicker->windows().size()) : 0;
}

int RegionOverlay::readoutSkips() { return gReadoutSkips; }

void RegionOverlay::setReadoutProbe(std::function<void()> probe) { gReadoutProbe = std::move(probe); }

}  // namespace pelmar
