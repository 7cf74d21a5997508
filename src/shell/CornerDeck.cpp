/*
 * Shows recent captures in a corner of the first screen, in two stages: a press held on an
 * invisible hot zone brings up a small tile, and a click on that tile replaces it with a gallery
 * of thumbnails. The gallery can also be toggled directly, and shows a short notice when there are
 * no files. At the first stage to open, a watch for presses elsewhere starts; it carries over to
 * the next and ends in dismiss. Clearing tile_ or gallery_ is what marks a stage as closed, even
 * while its panel is still fading. Panels, fades and the fan animation run on the Qt event loop.
 */
#include "shell/CornerDeck.h"

#include "design/FloatingPanel.h"
#include "design/core/Motion.h"
#include "design/PanelWindow.h"
#include "design/core/Theme.h"
#include "platform/Screens.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/DeckLayout.h"
#include "platform/PointerPresses.h"
#include "platform/PressZone.h"
#include "shell/ThumbnailView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>
#include <optional>

namespace pelmar {

namespace {

constexpr int galleryFadeInMs = 160;
constexpr int galleryFadeOutMs = 140;
constexpr int tileFadeMs = 180;
// Both springs are sampled in seconds, while the fades above are in milliseconds, so a settling
// time is multiplied by 1000 before it becomes an animation's duration.
constexpr Motion::Spring tileSpring{1, 220, 18};
constexpr Motion::Spring fanSpring{1, 190, 20};

// The screen the panels open on, the same one layoutHotZone uses. Without screens there is no
// value, and the callers then open nothing.
std::optional<ScreenInfo> firstScreen() {
    const auto screens = Screens::shared().all();
    if (screens.empty())
        return std::nullopt;
    return screens.front();
}

// The program's mark in the middle of the tile.
class TileMark final : public QWidget {
public:
    explicit TileMark(QWidget* parent) : QWidget(parent) {
        // Clicks must fall through to the glass below, since eventFilter recognises a tile click
        // only when the glass itself is the watched object.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(30, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The device really painted on: a picture of the tile may be finer
        // than the screen.
        const qreal scale = painter.paintEngine()->paintDevice()->devicePixelRatioF();
        const QImage mark = Theme::tileImage(30, scale);
        painter.drawImage(QRectF(rect()), mark);
    }
};

// Draws the thumbnails while they fly in from the corner, each shrunk, tilted
// and faded at first and springing into its cell a little after the one
// before. A thumbnail's own view takes over once it has come to rest.
class FanLayer final : public QWidget {
public:
    // Takes over the drawing of the cells, so it has to be built before the panel is shown: an
    // explicitly hidden child stays hidden when its parent appears. The clock starts here, and
    // every delay in the fan counts from this moment.
    FanLayer(const QList<ThumbnailView*>& cells, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        for (ThumbnailView* cell : cells) {
            cells_ << cell;
            cell->hide();
        }
        // One settling time serves all thumbnails; only their starts are staggered.
        settle_ = fanSpring.settlingDuration();
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, &FanLayer::tick);
        timer_.start(15);
        raise();
    }

    bool running() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Positions follow from elapsed time rather than from a count of ticks, so a late or
        // dropped tick makes the motion coarser but not slower.
        const double now = clock_.nsecsElapsed() / 1e9;
        const QSize size = parentWidget()->size();
        for (int i = 0; i < cells_.size(); ++i) {
            ThumbnailView* cell = cells_[i];
            // The pointer is null once a thumbnail has been deleted, and a visible one already
            // draws itself; painting it here too would double it.
            if (!cell || cell->isVisible())
                continue;
            const DeckLayout::FanStart start = DeckLayout::fanStart(i, size);
            const double t = now - start.delay;
            if (t <= 0)
                continue;  // not started: still invisible
            // p is the spring's progress: at 0 the thumbnail has the start's origin, angle and
            // scale, at 1 it is centred in its cell, upright and full size. With a start scale of
            // 0.5, for example, p = 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
            const double p = fanSpring.value(t);
            const QPointF rest = QRectF(cell->frame()).center();
            const QPointF centre = start.origin + (rest - start.origin) * p;
            const double angle = start.angle * (1 - p);
            const double scale = start.scale + (1 - start.scale) * p;
            painter.save();
            // The opacity follows its own linear ramp and is capped at 1 once fadeSeconds have
            // passed, while the spring may still be moving.
            painter.setOpacity(std::min(t / DeckLayout::fadeSeconds, 1.0));
            // The origin moves to the thumbnail's centre first, so that rotation and scaling turn
            // about the centre; the cell is then drawn from minus half its size.
            painter.translate(centre);
            // Positive angles turn counter-clockwise on screen; Qt's y points down.
            painter.rotate(-angle * 180 / std::numbers::pi);
            painter.scale(scale, scale);
            const QSizeF s = cell->frame().size();
            cell->paintCell(painter, QRectF(QPointF(-s.width() / 2, -s.height() / 2), s));
            painter.restore();
        }
    }

private:
    // Hands each thumbnail over to its own view once its flight is over, and stops the timer when
    // none is left to wait for. Deleted thumbnails do not count as pending, so they cannot keep
    // the layer alive.
    void tick() {
        const double now = clock_.nsecsElapsed() / 1e9;
        bool pending = false;
        for (int i = 0; i < cells_.size(); ++i) {
            ThumbnailView* cell = cells_[i];
            if (!cell || cell->isVisible())
                continue;
            // The fourth thumbnail (i = 3) is due 3 * fanStagger + settle_ seconds after the clock
            // started. This has to match the delay that fanStart gives paintEvent, or the view
            // would appear before its picture has come to rest.
            if (now >= i * DeckLayout::fanStagger + settle_)
                cell->show();
            else
                pending = true;
        }
        update();
        if (!pending) {
            timer_.stop();
            // isFanning reads this visibility as the end of the animation.
            hide();
        }
    }

    QList<QPointer<ThumbnailView>> cells_;
    QElapsedTimer clock_;
    QTimer timer_;
    double settle_ = 0;
};

// Fades the panel from its current opacity, as no start value is set, so one closed halfway
// through its fade-in does not flash to full first. The panel owns the animation and deletes
// itself at the end; the caller must already have let go of it.
void fadeOutAndDelete(QWidget* panel, int ms) {
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", panel);
    fade->setDuration(ms);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QAbstractAnimation::finished, panel, [panel] {
        panel->hide();
        panel->deleteLater();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

CornerDeck::CornerDeck() {
    holdTimer_.setSingleShot(true);
    holdTimer_.setInterval(holdMs);
    connect(&holdTimer_, &QTimer::timeout, this, &CornerDeck::showTile);
    buildHotZone();

    // Follow every change of the screens for the life of the deck.
    auto follow = [this](QScreen* screen) {
        // The available geometry matters as well as the full one, because hotZoneFrame works from
        // both: a panel or dock that changes size can move the zone.
        connect(screen, &QScreen::geometryChanged, this, &CornerDeck::layoutHotZone);
        connect(screen, &QScreen::availableGeometryChanged, this, &CornerDeck::layoutHotZone);
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
        follow(screen);
        layoutHotZone();
    });
    // Queued, so the layout is read back in the event loop and not in the middle of the screen's
    // removal.
    connect(qApp, &QGuiApplication::screenRemoved, this, &CornerDeck::layoutHotZone,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &CornerDeck::layoutHotZone);
}

CornerDeck::~CornerDeck() {
    // The application-wide filter and the press watch go first, so neither can call into the deck
    // while its panels are being deleted.
    stopWatching();
    delete tile_.data();
    delete gallery_.data();
}

void CornerDeck::buildHotZone() {
    // Nothing drawn, so it never shows and captures never hide it; it only
    // takes presses.
    hotZone_ = PressZone::create();
    hotZone_->setTitle(QStringLiteral("Recent captures"));
    connect(hotZone_.get(), &PressZone::pressed, this, &CornerDeck::beginHold);
    connect(hotZone_.get(), &PressZone::released, this, &CornerDeck::endHold);
    layoutHotZone();
}

// Puts the hot zone on the first screen. The frame is worked out in Qt's coordinates, but the zone
// is placed in device pixels, hence the conversion. With no screens it keeps its last place until
// a screen change calls this again.
void CornerDeck::layoutHotZone() {
    if (!hotZone_)
        return;
    const auto screens = Screens::shared().all();
    if (screens.empty())
        return;
    const ScreenInfo& screen = screens.front();
    const QRect frame = DeckLayout::hotZoneFrame(screen.geometry, screen.availableGeometry);
    hotZone_->setGeometry(Screens::toDevicePixels(QRectF(frame), screens));
}

// Starting a running timer restarts it, so each press has to last the full holdMs by itself.
void CornerDeck::beginHold() { holdTimer_.start(); }

// A release before holdMs cancels the tile; a later one finds the timer already fired and leaves
// the tile up.
void CornerDeck::endHold() { holdTimer_.stop(); }

// The open gallery's thumbnails, which are direct children of its glass. Empty when the deck is
// closed, when the notice for no files is up, and during a fade-out, since gallery_ is cleared
// before that begins.
QList<ThumbnailView*> CornerDeck::thumbnails() const {
    if (!gallery_)
        return {};
    return gallery_->glass()->findChildren<ThumbnailView*>(QString(), Qt::FindDirectChildrenOnly);
}

bool CornerDeck::isFanning() const {
    // The layer hides itself once every thumbnail has come to rest.
    return gallery_ && fan_ && fan_->parentWidget() == gallery_->glass() && fan_->isVisible();
}

void CornerDeck::toggle() {
    if (gallery_)
        dismiss();
    else
        showGallery();
}

// Rebuilds an open gallery from the current files, the new panel fading in while the old one fades
// out. A closed deck stays closed, and a lone tile is left as it is.
void CornerDeck::refresh() {
    if (!gallery_)
        return;
    dismiss();
    showGallery();
}

// Closes whatever is open and does nothing otherwise, so a late queued call does no harm. The tile
// vanishes at once; only the gallery fades.
void CornerDeck::dismiss() {
    stopWatching();
    if (tile_) {
        FloatingPanel* tile = tile_;
        tile_ = nullptr;
        tile->hide();
        tile->deleteLater();
    }
    if (gallery_) {
        FloatingPanel* gallery = gallery_;
        // Cleared before the fade, so a toggle during those 140 ms opens a new gallery instead of
        // closing the old one again.
        gallery_ = nullptr;
        fadeOutAndDelete(gallery, galleryFadeOutMs);
    }
}

void CornerDeck::showTile() {
    // Holding the corner while the tile or the gallery is up changes nothing.
    if (tile_ || gallery_)
        return;
    const auto screen = firstScreen();
    if (!screen)
        return;
    auto* panel = new FloatingPanel(DeckLayout::tile, 14, GlassMaterial::underWindowBackground);
    panel->setWindowTitle(QStringLiteral("Recent captures"));
    panel->move(DeckLayout::panelOrigin(screen->geometry, screen->availableGeometry, DeckLayout::tile));
    auto* mark = new TileMark(panel->glass());
    mark->move((DeckLayout::tile.width() - mark->width()) / 2,
               (DeckLayout::tile.height() - mark->height()) / 2);
    panel->glass()->installEventFilter(this);
    panel->glass()->setCursor(Qt::PointingHandCursor);
    tile_ = panel;
    PanelWindow::orderFront(panel);
    springFromCorner(panel);
    watchForOutsideClick();
}

// Pops the tile's glass up from its bottom-left corner while the panel fades in.
void CornerDeck::springFromCorner(FloatingPanel* panel) {
    GlassView* glass = panel->glass();
    auto* mark = glass->findChild<TileMark*>();
    const double settle = tileSpring.settlingDuration();
    auto* pop = new QVariantAnimation(panel);
    pop->setDuration(int(std::ceil(settle * 1000)));
    pop->setStartValue(0.0);
    // The animated value runs linearly from 0 to the settling time, so it is simply the elapsed
    // seconds, and the spring supplies the curve.
    pop->setEndValue(settle);
    auto apply = [panel, glass, mark](double seconds) {
        // The scale goes from 0.86 at spring value 0 to 1 at value 1. On a panel 100 high the
        // glass starts 86 high with its top at y = 14, which keeps the bottom-left corner fixed.
        const double scale = 0.86 + 0.14 * tileSpring.value(seconds);
        const QSizeF full = panel->size();
        const QSizeF size = full * scale;
        glass->setGeometry(QRectF(QPointF(0, full.height() - size.height()), size).toRect());
        if (mark)
            mark->move((glass->width() - mark->width()) / 2, (glass->height() - mark->height()) / 2);
    };
    connect(pop, &QVariantAnimation::valueChanged, panel,
            [apply](const QVariant& value) { apply(value.toDouble()); });
    connect(pop, &QAbstractAnimation::finished, panel, [panel, glass, mark] {
        // The spring only comes close to 1 by its settling time, so the last step sets the exact
        // size.
        glass->setGeometry(panel->rect());
        if (mark)
            mark->move((glass->width() - mark->width()) / 2, (glass->height() - mark->height()) / 2);
    });
    apply(0);
    pop->start(QAbstractAnimation::DeleteWhenStopped);

    panel->setWindowOpacity(0);
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", panel);
    fade->setDuration(tileFadeMs);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Swaps the tile for the gallery without ending the outside watch, which goes on to guard the
// gallery.
void CornerDeck::tileClicked() {
    if (tile_) {
        FloatingPanel* tile = tile_;
        tile_ = nullptr;
        tile->hide();
        tile->deleteLater();
    }
    showGallery();
}

void CornerDeck::showGallery() {
    const auto screen = firstScreen();
    if (!screen)
        return;
    const auto files = Capture::recent(DeckLayout::maxFiles);
    if (files.empty()) {
        showEmpty();
        return;
    }
    const DeckLayout::Gallery layout = DeckLayout::gallery(int(files.size()));
    auto* panel = new FloatingPanel(layout.size, 16, GlassMaterial::underWindowBackground);
    panel->setWindowTitle(QStringLiteral("Recent captures"));
    panel->setLevel(WindowLevel::floating);
    panel->move(DeckLayout::panelOrigin(screen->geometry, screen->availableGeometry, layout.size));
    gallery_ = panel;

    QList<ThumbnailView*> cells;
    for (std::size_t i = 0; i < layout.cells.size(); ++i) {
        // Indexing files by cell relies on the layout giving no more cells than the count it was
        // passed.
        auto* cell = new ThumbnailView(files[i], this, panel->glass());
        cell->setFrame(layout.cells[i]);
        cells << cell;
    }
    fan_ = new FanLayer(cells, panel->glass());

    panel->setWindowOpacity(0);
    PanelWindow::orderFront(panel);
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", panel);
    fade->setDuration(galleryFadeInMs);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    watchForOutsideClick();
}

void CornerDeck::showEmpty() {
    const auto screen = firstScreen();
    if (!screen)
        return;
    auto* panel = new FloatingPanel(DeckLayout::empty, 16, GlassMaterial::underWindowBackground);
    panel->setWindowTitle(QStringLiteral("Recent captures"));
    panel->move(DeckLayout::panelOrigin(screen->geometry, screen->availableGeometry, DeckLayout::empty));
    auto* label = new QLabel(QStringLiteral("No files yet"), panel->glass());
    label->setObjectName(QStringLiteral("emptyLabel"));
    label->setFont(Theme::TextStyle{12, QFont::Normal}.font());
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Theme::Ink::tertiary());
    label->setPalette(colours);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(panel->glass()->rect());
    // The notice takes the gallery's place, so toggle, refresh and dismiss treat it the same way;
    // a refresh after the first capture replaces it with thumbnails.
    gallery_ = panel;
    panel->present(true);
    watchForOutsideClick();
}

void CornerDeck::watchForOutsideClick() {
    if (watching_)
        return;  // the tile's watch carries over to the gallery
    watching_ = true;
    // Two sources close the deck: this filter, which sees events sent to the program's own
    // objects, and the PointerPresses watch below.
    qApp->installEventFilter(this);
    // The queued call is posted to the application, not to the deck, so Qt does not drop it when
    // the deck is destroyed; the guarded pointer turns it into a no-op then.
    QPointer<CornerDeck> self(this);
    outsidePresses_ = PointerPresses::shared().watch([self] {
        // Queued: dismissing ends the watch whose callback is running.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    self->dismiss();
            },
            Qt::QueuedConnection);
    });
}

// Harmless to repeat: dismiss and the destructor both call it without checking whether a watch is
// running.
void CornerDeck::stopWatching() {
    if (!watching_)
        return;
    watching_ = false;
    qApp->removeEventFilter(this);
    outsidePresses_.reset();
}

// Serves both the tile's glass and, while watching, the whole application. Only presses and
// releases matter; other events pass straight through.
bool CornerDeck::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (!press && !release)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The tile's glass: a click opens the gallery.
    if (tile_ && watched == tile_->glass() && mouse->button() == Qt::LeftButton) {
        // Only a release inside the glass counts as a click, so dragging off the tile cancels it.
        // The call is queued because tileClicked hides and discards the very tile whose event is
        // being handled.
        if (release && tile_->glass()->rect().contains(mouse->position().toPoint()))
            QMetaObject::invokeMethod(this, &CornerDeck::tileClicked, Qt::QueuedConnection);
        // Consuming the event here stops it from reaching the filter installed on the glass
        // itself, which would otherwise queue a second click.
        return true;
    }
    // A press in any other window of ours closes the deck.
    if (watching_ && press && watched->isWidgetType()) {
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (mouse->button() == Qt::LeftButton && window != tile_ && window != gallery_)
            dismiss();
    }
    // The press that closes the deck is passed on, so it still acts on the window it landed in.
    return false;
}

}  // namespace pelmar
