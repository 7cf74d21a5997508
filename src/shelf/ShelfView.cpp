/*
 * Turns the shelf's state into a moving outline, placed child views and their visibility. Changes
 * are written to state_ first and then carried out by applyState, which lets the window make room,
 * lays out the children, starts the spring and the shadow, and then fades the content. While a
 * view fades or the shape springs, a shown view is hidden and a picture held in its Fade stands
 * for it, until settle or the fade's finished handler brings the widget back. Geometry comes from
 * ShelfGeometry with y pointing up and is flipped here to the widget's y-down coordinates.
 */
#include "shelf/ShelfView.h"

#include "platform/Screens.h"
#include "shell/Settings.h"
#include "shelf/CompactView.h"
#include "shelf/FilesView.h"
#include "shelf/HeaderView.h"
#include "shelf/MusicView.h"
#include "shelf/PasteHotKey.h"
#include "shelf/ShelfViewParts.h"
#include "shelf/core/NotchGeometry.h"

#include <QScreen>
#include <algorithm>

namespace pelmar {

namespace SG = ShelfGeometry;

namespace {

// The notch of the screen a shown window is on; none outside a window.
std::optional<QSizeF> windowNotch(const QWidget* view) {
    const QWidget* window = view->window();
    if (!window->isVisible() || !window->screen()) return std::nullopt;
    const QString name = window->screen()->name();
    for (const ScreenInfo& screen : Screens::shared().all()) {
        // The first screen with this name decides: if it has no notch the answer is none, and no
        // further screen is tried.
        if (screen.name != name) continue;
        NotchGeometry::Screen s;
        s.frame = QRectF(screen.geometry);
        s.visibleFrame = QRectF(screen.availableGeometry);
        s.auxiliaryTopLeft = screen.auxiliaryTopLeftArea;
        s.auxiliaryTopRight = screen.auxiliaryTopRightArea;
        s.safeAreaTop = screen.safeAreaTop;
        if (const auto notch = NotchGeometry::notchRect(s)) return notch->size();
        return std::nullopt;
    }
    return std::nullopt;
}

QPoint windowOrigin(const QWidget* view) { return view->window()->pos(); }

}  // namespace

ShelfView::ShelfView(QWidget* parent)
    : QWidget(parent), compact_(new CompactView), header_(new HeaderView), files_(new FilesView),
      music_(new MusicView), destinations_(new DropZonesView), paste_(new PasteHotKey(this)) {
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);

    // The callbacks hold a QPointer and test it, so one that fires after the view is gone does
    // nothing.
    QPointer<ShelfView> self(this);
    header_->onSelect = [self](Tab tab) {
        if (self) self->selectTab(tab);
    };
    header_->onSettings = [] { Settings::show(Settings::Pane::shortcuts); };
    files_->onOpen = [self](const std::filesystem::path& file) {
        if (self && self->onOpen) self->onOpen(file);
    };
    // The files come while the card springs open: its picture takes them.
    files_->onListed = [self] {
        if (self) self->refreshPicture(self->files_);
    };
    music_->onContentChanged = [self] {
        if (self) self->setMusicHasTrack(self->music_->hasTrack());
    };
    destinations_->setHost(this);
    fades_.reserve(5);
    // The order here must match the shown array in applyVisibility, which pairs views and flags by
    // index alone.
    for (QWidget* view : {static_cast<QWidget*>(compact_), static_cast<QWidget*>(header_),
                          static_cast<QWidget*>(files_), static_cast<QWidget*>(music_),
                          static_cast<QWidget*>(destinations_)}) {
        view->setParent(this);
        Fade fade{view, std::make_unique<QVariantAnimation>(), 0, {}, {}, {}};
        fade.rest(0);
        QVariantAnimation* animation = fade.animation.get();
        // The handlers keep the index this fade will have in fades_, not a reference, because the
        // local fade is moved into the vector below.
        const std::size_t index = fades_.size();
        connect(animation, &QVariantAnimation::valueChanged, this, [this, index](const QVariant& value) {
            fades_[index].opacity = value.toReal();
            update(fades_[index].view->geometry());
        });
        connect(animation, &QVariantAnimation::finished, this, [this, index] {
            Fade& fade = fades_[index];
            const qreal end = fade.animation->endValue().toReal();
            // Shown content stays a picture until the shape settles.
            if (end > 0 && springAnimation_.state() == QAbstractAnimation::Running)
                fade.opacity = end;
            else
                fade.rest(end);
            update(fade.view->geometry());
        });
        fades_.push_back(std::move(fade));
    }

    // This value only has to change so that valueChanged fires; springProgress works from the
    // animation's current time instead.
    springAnimation_.setStartValue(0.0);
    springAnimation_.setEndValue(1.0);
    connect(&springAnimation_, &QVariantAnimation::valueChanged, this, [this] {
        update();
        if (onOutlineChanged) onOutlineChanged();
    });
    connect(&springAnimation_, &QVariantAnimation::finished, this, &ShelfView::settle);
    shadowAnimation_.setDuration(200);
    connect(&shadowAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shadowOpacity_ = value.toReal();
        update();
    });
    to_ = from_ = currentPath();
    toSize_ = size();
}

ShelfView::~ShelfView() { stopEverything(); }

QRectF ShelfView::restingRect() const { return SG::restingRect(size(), windowNotch(this)); }

QRectF ShelfView::openRect() const { return SG::openRect(size(), state_.mode, state_.tab, state_.hasTrack); }

QPainterPath ShelfView::currentPath() const {
    return SG::flipped(SG::currentPath(size(), restingRect(), state_), height());
}

// paintedRatio_ starts at 0, so until it is set the widget's own device ratio is used.
qreal ShelfView::pictureRatio() const { return paintedRatio_ > 0 ? paintedRatio_ : devicePixelRatioF(); }

qreal ShelfView::springProgress() const { return spring_.value(springAnimation_.currentTime() / 1000.0); }

QPainterPath ShelfView::paintedPath() const {
    // At rest: the last outline applied, unless the size changed since
    // (also while hidden, when no resize event comes).
    if (springAnimation_.state() != QAbstractAnimation::Running) return toSize_ == size() ? to_ : currentPath();
    return SG::interpolated(from_, to_, springProgress());
}

bool ShelfView::isAnimating() const {
    return springAnimation_.state() == QAbstractAnimation::Running ||
           shadowAnimation_.state() == QAbstractAnimation::Running ||
           std::ranges::any_of(fades_, [](const Fade& f) { return f.animation->state() == QAbstractAnimation::Running; });
}

// Each time is capped at that animation's own duration. Seeking to 0.125 s puts the 200 ms shadow
// at 125 ms, while a 100 ms closing fade lands on its end and finishes.
void ShelfView::seekAnimations(qreal seconds) {
    const int ms = int(seconds * 1000);
    for (QVariantAnimation* animation : {&springAnimation_, &shadowAnimation_})
        if (animation->state() == QAbstractAnimation::Running) animation->setCurrentTime(std::min(ms, animation->duration()));
    for (Fade& fade : fades_)
        if (fade.animation->state() == QAbstractAnimation::Running)
            fade.animation->setCurrentTime(std::min(ms, fade.animation->duration()));
    update();
}

qreal ShelfView::opacityOf(const QWidget* view) const {
    for (const Fade& fade : fades_)
        if (fade.view == view) return fade.opacity;
    return 0;
}

// Does nothing for a view at rest, which has no picture and paints itself. The new picture keeps
// the ratio of the old one, and the opacity and any running fade stay as they are.
void ShelfView::refreshPicture(QWidget* view) {
    for (Fade& fade : fades_)
        if (fade.view == view && !fade.picture.isNull()) {
            fade.take(fade.picture.devicePixelRatio());
            update(view->geometry());
        }
}

// Fades still running are left alone: the spring has stopped by now, so their own finished handler
// will put them to rest.
void ShelfView::settle() {
    for (Fade& fade : fades_)
        if (fade.animation->state() != QAbstractAnimation::Running && !fade.picture.isNull()) fade.rest(fade.opacity);
    update();
}

void ShelfView::applyState(bool animated) {
    // Must be read before onNeedsRoom, which may move the window. If x goes from 100 to 60, the
    // shift is +40, and the old outline drawn 40 further right stays where it was on the screen.
    const QPoint before = windowOrigin(this);
    if (onNeedsRoom) onNeedsRoom();
    // A window that moved keeps the shape still on screen: the painted
    // outline moves by the opposite amount before it springs on.
    const QPoint shift = before - windowOrigin(this);
    // Computed only after onNeedsRoom, since the outline depends on the size the window has now.
    const QPainterPath target = currentPath();
    layoutContents();
    const qreal shadowTarget = state_.open ? SG::shadowOpacity : 0;
    if (!animated) {
        springAnimation_.stop();
        shadowAnimation_.stop();
        from_ = to_ = target;
        toSize_ = size();
        shadowOpacity_ = shadowTarget;
        applyVisibility(false);
        update();
        // No spring frame will follow to report the new outline, so it is reported here.
        if (onOutlineChanged) onOutlineChanged();
        return;
    }
    // Taken before the spring stops and before to_ and spring_ change: a stopped spring makes
    // paintedPath return a resting outline, and a turn in mid-motion would jump instead of
    // carrying on from the shape on screen.
    from_ = paintedPath().translated(shift);
    springAnimation_.stop();
    to_ = target;
    toSize_ = size();
    const SG::Spring s = state_.open ? SG::openingSpring : SG::closingSpring;
    spring_ = Motion::Spring{1, s.stiffness, s.damping};
    // The spring runs until it has settled, cut to whole milliseconds: 0.6125 s gives 612.
    springAnimation_.setDuration(int(spring_.settlingDuration() * 1000));
    springAnimation_.start();
    // The spring's shadow pictures, ready before its first frame.
    const qreal ratio = pictureRatio();
    for (int step = 0; step <= shadowSteps; ++step) shadowPatch(shadowRadiiAt(step), ratio);
    shadowAnimation_.stop();
    // Starts from the opacity reached so far, so a shadow turned round halfway does not jump.
    shadowAnimation_.setStartValue(shadowOpacity_);
    shadowAnimation_.setEndValue(shadowTarget);
    shadowAnimation_.start();
    applyVisibility(true);
    update();
}

void ShelfView::layoutContents() {
    const QRectF resting = restingRect();
    const SG::Layout l = SG::layoutContents(size(), resting, state_);
    const qreal h = height();
    compact_->setGeometry(SG::flipped(l.compact, h).toRect());
    compact_->setNotchWidth(l.notchWidth);
    header_->setGeometry(SG::flipped(l.header, h).toRect());
    files_->setGeometry(SG::flipped(l.files, h).toRect());
    music_->setGeometry(SG::flipped(l.music, h).toRect());
    destinations_->setGeometry(SG::flipped(l.destinations, h).toRect());
    destinations_->setTop(l.destinationsTop);
}

// Each view takes one of three ways: straight to rest when nothing is animated or it stays hidden,
// a still picture when it stays shown, or a fade to the new value. A fade starts from the current
// opacity, so one caught at 0.4 on its way out goes from 0.4 to 1 when the view is wanted again.
void ShelfView::applyVisibility(bool animated) {
    const SG::Visibility v = SG::visibility(state_);
    const bool shown[] = {v.compact, v.header, v.files, v.music, v.destinations};
    for (std::size_t i = 0; i < fades_.size(); ++i) {
        Fade& fade = fades_[i];
        const qreal target = shown[i] ? 1 : 0;
        // Has to be read before the stop below, or a fade turned round would look idle and take a
        // new picture.
        const bool running = fade.animation->state() == QAbstractAnimation::Running;
        fade.animation->blockSignals(true);  // a stopped fade is not a finished one
        fade.animation->stop();
        fade.animation->blockSignals(false);
        if (!animated || (fade.opacity == target && target == 0)) {
            fade.rest(target);
            continue;
        }
        if (fade.opacity == target) {
            // Shown and staying: a fresh picture for the spring.
            fade.begin(target, pictureRatio());
            continue;
        }
        // A fade turned round keeps the picture it started with.
        if (!running || fade.picture.isNull()) fade.begin(fade.opacity, pictureRatio());
        fade.animation->setStartValue(fade.opacity);
        fade.animation->setEndValue(target);
        fade.animation->setDuration(state_.open ? 220 : 100);
        fade.animation->setEasingCurve(Motion::easeOut());
        fade.animation->start();
    }
    files_->setLive(v.filesLive);
    music_->setLive(v.musicLive);
}

void ShelfView::selectTab(Tab tab) {
    if (tab == state_.tab) return;
    state_.tab = tab;
    // Comes before applyState, which renders the header's picture for the spring; the other way
    // round that picture would show the old tab selected.
    header_->setSelected(tab);
    applyState(true);
}

void ShelfView::setMusicHasTrack(bool hasTrack) {
    if (hasTrack == state_.hasTrack) return;
    state_.hasTrack = hasTrack;
    // Only the open Music tab is re-applied at once; otherwise the flag is stored and the next
    // applyState uses it.
    if (state_.open && state_.mode == Mode::tabs && state_.tab == Tab::music) applyState(true);
}

// Raising a ticket cancels the delayed callbacks that carry the older number, since they compare
// it before acting; releaseDrag does the same for the latch. The destructor calls this too, while
// the child views still exist.
void ShelfView::stopEverything() {
    // A torn-down shelf must not keep Ctrl+V from every other program.
    paste_->release();
    releaseDrag();
    idleWatch_ = false;
    disconnect(playersChanged_);
    music_->setLive(false);
    ++idleTicket_;
    ++hoverTicket_;
    ++droppedTicket_;
    files_->setLive(false);
}

void ShelfView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
    // A running spring keeps its two outlines. toSize_ then stays at the old size, so once the
    // spring ends paintedPath sees the difference and uses currentPath.
    if (springAnimation_.state() != QAbstractAnimation::Running) {
        from_ = to_ = currentPath();
        toSize_ = size();
    }
}

}  // namespace pelmar
