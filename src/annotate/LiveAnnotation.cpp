/*
 * Runs a drawing session over the screens: start() makes an overlay for each screen and then the
 * toolbar, and stop() takes them down again. Both first ask state_, and a refusal there ends the
 * call before any window is touched. Overlays report commits and presses back here; each commit
 * adds its layer to one history, from which undo finds the view to redraw. When there is no
 * compositor the overlays paint grabbed pictures, which are renewed when click-through ends. A
 * download renders the overlays, writes the files and ends the session only if the writing
 * succeeds.
 */
#include "annotate/LiveAnnotation.h"

#include "annotate/AnnotationToolbar.h"
#include "annotate/AnnotationView.h"
#include "annotate/AnnotationWindow.h"
#include "annotate/core/AnnotationDownload.h"
#include "design/PanelWindow.h"
#include "design/Toast.h"
#include "platform/CaptureExclusion.h"
#include "platform/Compositor.h"
#include "platform/ScreenGrabber.h"
#include "platform/Screens.h"
#include "platform/core/Folders.h"
#include "shell/AppDelegate.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/PngEncoder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

// One set of hooks for the process, built on first use, so setFeedback() may run before any
// session exists.
LiveAnnotation::Feedback& feedback() {
    static LiveAnnotation::Feedback installed;
    return installed;
}

void beep() {
    if (feedback().beep)
        feedback().beep();
    else
        QApplication::beep();
}

void alert(const QString& message, const QString& informative) {
    if (feedback().alert) {
        feedback().alert(message, informative);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), message, QMessageBox::Ok);
    box.setInformativeText(informative);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Over the overlays, the toolbar and the chooser, and taking the keys.
    PanelWindow::setLevel(&box, WindowLevel::overlayAlert);
    // Queued now and run by the event loop inside exec(), once the box is on its way to the
    // screen. The reference stays valid because exec() keeps this frame alive, and the box as the
    // timer's context drops the call if the box goes first.
    QTimer::singleShot(0, &box, [&box] {
        PanelWindow::orderFront(&box);
        box.activateWindow();
    });
    box.exec();
}

void showStatus(bool active) {
    if (AppDelegate* delegate = AppDelegate::shared()) delegate->highlightStatusItem(active);
}

}  // namespace

LiveAnnotation::LiveAnnotation() = default;

LiveAnnotation::~LiveAnnotation() { stop(); }

LiveAnnotation& LiveAnnotation::shared() {
    // Never deleted: a plain static object would run the destructor, and with it stop(), while the
    // process exits and the application object may already be gone.
    static LiveAnnotation* session = new LiveAnnotation;  // lives as long as the process
    return *session;
}

void LiveAnnotation::install() {
    LiveAnnotate::install(&shared());
    // The query goes through the seam at the moment a toast asks, so it holds no pointer to a
    // session.
    Toast::setLiveAnnotationQuery([] { return LiveAnnotate::shared().isActive(); });
}

void LiveAnnotation::setFeedback(Feedback value) { feedback() = std::move(value); }

bool LiveAnnotation::isStopKey(const QKeyEvent& event) {
    // Only these four modifiers count. Other flags, such as the keypad's, do not keep Escape from
    // stopping the session.
    const auto held = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    return event.key() == Qt::Key_Escape && !held;
}

void LiveAnnotation::start() {
    if (!state_.start()) return;
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    // Without a compositor a translucent window shows black, so each overlay
    // paints its screen as grabbed now, before any overlay covers it.
    const bool composited = QGuiApplication::platformName() != QLatin1String("xcb") || Compositor::running();
    frozen_ = !composited;
    std::vector<QImage> shots(screens.size());
    if (!composited) {
        for (std::size_t i = 0; i < screens.size(); ++i)
            if (auto shot = ScreenGrabber::grab(Screens::toDevicePixels(QRectF(screens[i].geometry), screens)))
                shots[i] = *std::move(shot);
    }
    for (std::size_t i = 0; i < screens.size(); ++i)
        overlays_ << new AnnotationWindow(screens[i], this, composited, std::move(shots[i]));
    for (AnnotationWindow* overlay : overlays()) PanelWindow::orderFront(overlay);

    toolbar_ = new AnnotationToolbar(this);
    placeToolbar();
    toolbar_->present(true);
    // Settings outlive a session, so the fresh overlays must be told the click-through flag as it
    // stands.
    applyClickThrough();
    showStatus(true);
}

void LiveAnnotation::placeToolbar() {
    // On the screen under the pointer (else the first), centred, its bottom
    // edge 24 pt above the bottom of the work area.
    const std::optional<ScreenInfo> screen = AppDelegate::mainScreen();
    if (!screen) return;  // the bar keeps its initial place
    const QRect visible = screen->availableGeometry;
    // In a work area of 1920 x 1040 at 0, 0 a bar of 600 x 50 lands at x = 960 - 300 = 660 and y =
    // 1040 - 24 - 50 = 966.
    const double x = visible.x() + visible.width() / 2.0 - toolbar_->width() / 2.0;
    const double y = visible.y() + visible.height() - 24.0 - toolbar_->height();
    toolbar_->move(int(std::lround(x)), int(std::lround(y)));
}

void LiveAnnotation::stop() {
    if (!state_.stop()) return;
    for (AnnotationWindow* overlay : overlays()) {
        overlay->hide();
        // Deletion is deferred because a stop key can arrive through an overlay or the toolbar:
        // the object must outlive the handler that is still running on it.
        overlay->deleteLater();
    }
    overlays_.clear();
    if (toolbar_) {
        toolbar_->hide();  // closes the chooser
        toolbar_->deleteLater();
    }
    // The guarded pointer would turn null only when the deferred deletion runs; until then
    // toolbar() would hand out a bar that is on its way out.
    toolbar_ = nullptr;
    showStatus(false);
}

// Entries whose window has been destroyed are skipped, so callers may use each pointer without a
// null check.
QList<AnnotationWindow*> LiveAnnotation::overlays() const {
    QList<AnnotationWindow*> list;
    for (const QPointer<AnnotationWindow>& overlay : overlays_)
        if (overlay) list << overlay.data();
    return list;
}

// Compares layers by address. A null layer, or one whose overlay is gone, matches nothing and
// gives null, which is why undo() tests the result before redrawing.
AnnotationView* LiveAnnotation::viewOf(const AnnotationLayer* layer) const {
    for (AnnotationWindow* overlay : overlays())
        if (&overlay->view()->layer() == layer) return overlay->view();
    return nullptr;
}

void LiveAnnotation::undo() {
    if (AnnotationView* view = viewOf(state_.undo())) view->redraw();
}

void LiveAnnotation::clear() {
    std::vector<AnnotationLayer*> layers;
    for (AnnotationWindow* overlay : overlays()) layers.push_back(&overlay->view()->layer());
    // The state receives the layers of all live overlays in one call; the views are redrawn only
    // after it has returned.
    state_.clear(layers);
    for (AnnotationWindow* overlay : overlays()) overlay->view()->redraw();
}

void LiveAnnotation::cycleThickness() {
    state_.cycleThickness();
    refreshToolbar();
}

void LiveAnnotation::setPassThrough(bool on) {
    // Read before the flag is overwritten. Only a change from on to off counts, so switching off
    // twice grabs the screens once.
    const bool closing = state_.passThrough && !on;
    state_.passThrough = on;
    // While clicks went through, windows may have opened or closed beneath:
    // the picture the overlays paint is taken again before they cover the
    // screen once more.
    if (closing && frozen_) refreshSnapshots();
    applyClickThrough();
}

void LiveAnnotation::refreshSnapshots() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    const QList<AnnotationWindow*> windows = overlays();
    // Left out as captures leave out our panels: unmapped for the grab.
    for (AnnotationWindow* overlay : windows) CaptureExclusion::add(overlay->winId());
    // Excluding, grabbing and restoring are three separate passes, so that no overlay is back on
    // screen while another's area is grabbed. The list taken above serves all three, which pairs
    // each add with a remove. An overlay whose grab fails keeps its earlier picture.
    for (AnnotationWindow* overlay : windows) {
        const QRect device = Screens::toDevicePixels(QRectF(overlay->geometry()), screens);
        if (auto shot = ScreenGrabber::grab(device)) overlay->view()->setSnapshot(*std::move(shot));
    }
    for (AnnotationWindow* overlay : windows) CaptureExclusion::remove(overlay->winId());
}

void LiveAnnotation::applyClickThrough() {
    for (AnnotationWindow* overlay : overlays()) overlay->setPassThrough(state_.passThrough);
}

AnnotationToolbar* LiveAnnotation::toolbar() const { return toolbar_; }

void LiveAnnotation::refreshToolbar() {
    if (toolbar_) toolbar_->refresh();
}

// The same layer may appear many times: commits on screens A, B and A append A, B, A, which keeps
// their order across screens.
void LiveAnnotation::committed(AnnotationView* view) { state_.history.push_back(&view->layer()); }

void LiveAnnotation::overlayPressed(AnnotationView* view) {
    if (toolbar_) toolbar_->closeChooser();
    // The pressed overlay takes the keys, after the chooser is closed; a view hosted in some other
    // kind of window is left alone.
    if (auto* overlay = qobject_cast<AnnotationWindow*>(view->window())) overlay->takeKeys();
}

void LiveAnnotation::download(DownloadBackground background) {
    std::vector<QByteArray> pngs;
    for (AnnotationWindow* overlay : overlays()) {
        const AnnotationView* view = overlay->view();
        // Screens without strokes, and pictures that do not render or encode, add nothing, so pngs
        // may be shorter than the overlay list. If it ends up empty, the beep below answers.
        if (view->layer().strokes().isEmpty()) continue;
        const QImage image = view->render(backgroundColor(background));
        if (image.isNull()) continue;
        if (std::optional<QByteArray> png = encodePng(image)) pngs.push_back(*std::move(png));
    }
    if (pngs.empty()) {
        beep();  // nothing to save; the session goes on
        return;
    }
    const std::filesystem::path folder = Folders::downloads();
    const AnnotationDownload::Result result =
        AnnotationDownload::write(folder, Capture::stamp(Clock::current().now()), pngs);
    if (result.failure) {
        alert(result.failure->message(folder), result.failure->reason());
        // Returning before stop() keeps the overlays and their strokes, so the user can try the
        // download again.
        return;
    }
    // Ends the session before the toast is shown, because toasts ask whether a session is active.
    stop();
    Toast::show(QStringLiteral("Downloaded"), AnnotationDownload::toastDetail(result.written),
                QStringLiteral("arrow.down.circle.fill"), 2.8);
}

std::unique_ptr<GlassView> LiveAnnotation::demoToolbar(AnnotationTool tool, int color, bool fades) {
    // This session is never started, so it has no overlays and no toolbar. It lends its state to
    // the picture and is destroyed on return; the returned view must not rely on it afterwards.
    LiveAnnotation session;
    session.state_.tool = tool;
    // Out-of-range indexes go to the nearest end of the five colours: -1 gives 0 and 9 gives 4.
    session.state_.color = palette()[std::size_t(std::clamp(color, 0, int(palette().size()) - 1))];
    session.state_.fades = fades;
    return AnnotationToolbar::snapshotView(&session);
}

}  // namespace pelmar
