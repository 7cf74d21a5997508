#include "shelf/ShelfView.h"

#include "design/GlassStyle.h"
#include "design/Icons.h"
#include "design/core/Shadow.h"
#include "design/core/Theme.h"
#include "platform/Pasteboard.h"
#include "platform/Screens.h"
#include "shell/AppDelegate.h"
#include "shell/Settings.h"
#include "shelf/DropReceiver.h"
#include "shelf/PasteHotKey.h"
#include "shelf/core/DropGridGeometry.h"
#include "shelf/core/ShelfLayouts.h"
#include "shelf/core/ShelfShape.h"
#include "shelf/CompactView.h"
#include "shelf/FilesView.h"
#include "shelf/HeaderView.h"
#include "shelf/MusicView.h"
#include "shell/core/FileWork.h"
#include "shelf/core/Delays.h"
#include "shelf/core/NotchGeometry.h"
#include "shelf/core/NowPlaying.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPixmap>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pelmar {

namespace SG = ShelfGeometry;
using namespace std::chrono_literals;

namespace {

constexpr auto arrivalDelay = 160ms;
constexpr auto exitDelay = 200ms;
constexpr auto droppedShown = 4000ms;
constexpr auto idleInterval = 5000ms;
// The shadow is blurred at a quarter of the size: it is soft anyway, and
// it is drawn on every frame of a spring.
constexpr qreal shadowScale = 0.25;

// The notch of the screen a shown window is on; none outside a window.
std::optional<QSizeF> windowNotch(const QWidget* view) {
    const QWidget* window = view->window();
    if (!window->isVisible() || !window->screen()) return std::nullopt;
    const QString name = window->screen()->name();
    for (const ScreenInfo& screen : Screens::shared().all()) {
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

// One axis of a shadow patch fitted to a shape of `length` device pixels:
// the part before the patch's straight run as it is, the run repeated in
// tiles, the part after it moved along. A shape shorter than the patch
// without its run leaves out a slice of the middle instead.
struct Span {
    int from, to;  // in the target, from the shape's start
    int source;    // in the patch's picture
    int tile;      // the run's length when the span repeats it, else 0
};
std::array<Span, 3> spans(int length, int patchLength, int start, int run, int before, int after) {
    const int extra = length - patchLength;
    if (extra >= -run) {
        const int end = start + run + extra;
        return {Span{-before, start, 0, 0}, Span{start, end, start + before, run},
                Span{end, length + after, start + run + before, 0}};
    }
    const int middle = std::clamp(length * start / std::max(1, patchLength - run), 0, length);
    return {Span{-before, middle, 0, 0}, Span{middle, middle, 0, 0},
            Span{middle, length + after, middle - extra + before, 0}};
}

// The blurred shadow of `path`; unless `whole`, only the bands beside and
// below it that the black shape leaves uncovered.
void drawShadow(QPainter& painter, const QPainterPath& path, qreal opacity, bool whole = false) {
    // y down: the shadow falls 6 points below the shape.
    const qreal reach = Shadow::reach(SG::shadowBlur);
    const QRectF area = path.boundingRect().adjusted(-reach, -reach, reach, reach).translated(0, -SG::shadowOffsetY);
    const QSize pixels = (area.size() * shadowScale).toSize() + QSize(1, 1);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(shadowScale, shadowScale);
        p.translate(-area.topLeft() + QPointF(0, -SG::shadowOffsetY));
        p.fillPath(path, QColor(0, 0, 0, 255));
    }
    Shadow::blur(image, SG::shadowBlur / 2 * shadowScale);
    painter.save();
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(area.topLeft(), QSizeF(pixels) / shadowScale);
    // The black shape covers the shadow's middle: only the bands beside and
    // below it are drawn (the widest corner arc is 32 points).
    const QRectF shape = path.boundingRect();
    const QRectF hidden = shape.adjusted(SG::openBottom, 0, -SG::openBottom, -SG::openBottom);
    // Qt hands a scaled picture of more than about a hundred rows to its
    // thread pool, whose wake-ups cost more than the copy on a busy machine.
    const qreal slice = 64 / painter.deviceTransform().m22();
    const auto band = [&](const QRectF& part) {
        const QRectF clipped = part.intersected(target);
        for (qreal y = clipped.top(); y < clipped.bottom(); y += slice) {
            const QRectF piece(clipped.left(), y, clipped.width(), std::min(slice, clipped.bottom() - y));
            const QRectF source((piece.topLeft() - target.topLeft()) * shadowScale, piece.size() * shadowScale);
            painter.drawImage(piece, image, source);
        }
    };
    if (whole || hidden.width() <= 0 || hidden.height() <= 0) {
        band(target);
    } else {
        band(QRectF(QPointF(target.left(), target.top()), QPointF(hidden.left(), target.bottom())));
        band(QRectF(QPointF(hidden.right(), target.top()), QPointF(target.right(), target.bottom())));
        band(QRectF(QPointF(hidden.left(), hidden.bottom()), QPointF(hidden.right(), target.bottom())));
    }
    painter.restore();
}

// The parts of a picture that are not wholly transparent, as rectangles of
// whole tiles, a tile row's runs joined with the same runs below them.
std::vector<QRect> inkedParts(const QImage& picture) {
    constexpr int tile = 16;
    const int w = picture.width(), h = picture.height(), columns = (w + tile - 1) / tile;
    std::vector<QRect> parts, growing, runs;
    std::vector<char> inked(std::size_t(std::max(columns, 0)));
    for (int top = 0; top < h; top += tile) {
        const int rows = std::min(tile, h - top);
        std::fill(inked.begin(), inked.end(), 0);
        for (int y = top; y < top + rows; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(picture.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (line[x]) inked[std::size_t(x / tile)] = 1;
        }
        runs.clear();
        for (int c = 0; c < columns;) {
            if (!inked[std::size_t(c)]) {
                ++c;
                continue;
            }
            int end = c;
            while (end < columns && inked[std::size_t(end)]) ++end;
            QRect run(c * tile, top, std::min(end * tile, w) - c * tile, rows);
            const auto above = std::ranges::find_if(growing, [&](const QRect& r) {
                return r.left() == run.left() && r.width() == run.width();
            });
            if (above != growing.end()) {
                run.setTop(above->top());
                growing.erase(above);
            }
            runs.push_back(run);
            c = end;
        }
        parts.insert(parts.end(), growing.begin(), growing.end());
        growing.swap(runs);
    }
    parts.insert(parts.end(), growing.begin(), growing.end());
    return parts;
}

}  // namespace

DropZonesView::DropZonesView(QWidget* parent) : QWidget(parent) {
    // Clicks fall through to the views behind; drags reach the cards
    // through the shelf view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (int i = 0; i < DropGridGeometry::cardCount; ++i) {
        const auto& d = DropGridGeometry::destinations[std::size_t(i)];
        cards_.push_back({i, QString::fromLatin1(d.symbol), QString::fromLatin1(d.title), {}, {}, false, {}});
    }
}

void DropZonesView::setTop(qreal top) {
    if (top == top_) return;
    top_ = top;
    layoutCards();
}

void DropZonesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

void DropZonesView::layoutCards() {
    const auto zones = ShelfLayouts::zones(size(), int(cards_.size()), top_);
    const qreal h = height();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        cards_[i].frame = DropGridGeometry::flipped(zones[i].frame, h);
        cards_[i].card = DropGridGeometry::flipped(zones[i].card, h);
    }
    update();
}

std::optional<int> DropZonesView::zone(QPointF point) const {
    std::vector<QRectF> frames;
    frames.reserve(cards_.size());
    for (const Card& card : cards_) frames.push_back(card.frame);
    return ShelfLayouts::zoneAt(point.x(), frames, width());
}

void DropZonesView::setTargeted(int index, bool targeted) {
    if (index < 0 || index >= int(cards_.size()) || cards_[std::size_t(index)].targeted == targeted) return;
    cards_[std::size_t(index)].targeted = targeted;
    update(cards_[std::size_t(index)].frame.toAlignedRect());
    if (host_) host_->refreshPicture(this);
}

void DropZonesView::untargetAll() {
    for (const Card& card : cards_) setTargeted(card.index, false);
}

void DropZonesView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = devicePixelRatioF();
    for (Card& card : cards_) {
        if (card.card.width() <= 0 || card.card.height() <= 0) continue;
        const QColor ink = card.targeted ? Theme::accent() : Theme::Ink::secondary();
        const QImage& icon = card.icon.image(card.symbol, 21, ink, dpr);
        DropCard::draw(p, card.card.translated(card.frame.topLeft()), card.title, icon, card.targeted);
    }
}

// While the shape springs or a content view fades, the shelf draws the view
// from a picture taken when the motion starts: one picture with an opacity
// per frame instead of the whole view, its text and thumbnails drawn again.
// At rest the view draws itself.
struct ShelfView::Fade {
    QWidget* view;
    std::unique_ptr<QVariantAnimation> animation;
    qreal opacity = 0;
    QImage picture;
    // The picture laid over black, for where the shape lies wholly under it:
    // copied there, or mixed once with the black, instead of blended.
    QImage overBlack;
    // The picture's parts that hold something: most of a view is empty.
    std::vector<QRect> inked;

    void rest(qreal value) {
        opacity = value;
        picture = QImage();
        overBlack = QImage();
        inked.clear();
        view->setVisible(value > 0);
    }
    void take(qreal ratio) {
        picture = QImage(view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        view->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        inked = inkedParts(picture);
        // A premultiplied pixel over opaque black keeps its colour and turns opaque.
        overBlack = QImage(picture.size(), QImage::Format_RGB32);
        const int w = picture.width();
        for (int y = 0; y < picture.height(); ++y) {
            const auto* in = reinterpret_cast<const quint32*>(picture.constScanLine(y));
            auto* out = reinterpret_cast<quint32*>(overBlack.scanLine(y));
            for (int x = 0; x < w; ++x) out[x] = in[x] | 0xff000000u;
        }
    }
    void begin(qreal from, qreal ratio) {
        opacity = from;
        take(ratio);
        view->setVisible(false);
    }
};

// The shadow of an outline with the given radii at a device pixel ratio, of
// a shape with a straight run along each edge: stretched to each frame of a
// spring instead of blurred again (a soft shadow beside a straight edge is
// the same all along it).
struct ShelfView::ShadowPatch {
    ShelfGeometry::Radii radii;
    qreal ratio = 1;
    QImage image;  // at the open shadow's opacity, in device pixels
    QSize shape;   // the shape's size in device pixels
    QPoint start;  // where the straight runs start in the shape
    QSize run;     // their lengths
    QMargins blank;  // the picture's wholly transparent margins
};

ShelfView::ShelfView(QWidget* parent)
    : QWidget(parent), compact_(new CompactView), header_(new HeaderView), files_(new FilesView),
      music_(new MusicView), destinations_(new DropZonesView), paste_(new PasteHotKey(this)) {
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);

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
    for (QWidget* view : {static_cast<QWidget*>(compact_), static_cast<QWidget*>(header_),
                          static_cast<QWidget*>(files_), static_cast<QWidget*>(music_),
                          static_cast<QWidget*>(destinations_)}) {
        view->setParent(this);
        Fade fade{view, std::make_unique<QVariantAnimation>(), 0, {}, {}, {}};
        fade.rest(0);
        QVariantAnimation* animation = fade.animation.get();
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

void ShelfView::refreshPicture(QWidget* view) {
    for (Fade& fade : fades_)
        if (fade.view == view && !fade.picture.isNull()) {
            fade.take(fade.picture.devicePixelRatio());
            update(view->geometry());
        }
}

void ShelfView::settle() {
    for (Fade& fade : fades_)
        if (fade.animation->state() != QAbstractAnimation::Running && !fade.picture.isNull()) fade.rest(fade.opacity);
    update();
}

void ShelfView::setIdle(const Idle& idle) {
    if (idle == state_.idle) return;
    state_.idle = idle;
    compact_->setIdle(idle);
    if (!state_.open) applyState(true);
}

void ShelfView::setExpanded(bool open, bool animated) {
    if (open) {
        if (state_.open) return;
        state_.open = true;
        QPointer<ShelfView> self(this);
        paste_->claim([self] {
            if (self) self->pasteFromClipboard();
        });
    } else {
        if (isDragActive || isDragLatched || dropGenerously || !state_.open) return;
        state_.open = false;
        paste_->release();
    }
    applyState(animated);
}

void ShelfView::pasteFromClipboard() {
    QPointer<ShelfView> self(this);
    readGeneralPasteboard(Pasteboard::shared(), this, [self](std::shared_ptr<MemoryPasteboard> pasteboard) {
        if (!self) return;
        DropReceiver::resolve(*pasteboard, self, [](DropReceiver::Files files) {
            if (AppDelegate* delegate = AppDelegate::shared()) delegate->importDropped(files);
        });
    });
}

void ShelfView::latchDrag() {
    isDragLatched = true;
    const quint64 ticket = ++latchTicket_;
    Delays::shared().after(std::chrono::milliseconds(latchMs), this, [this, ticket] {
        if (ticket == latchTicket_) releaseDrag();
    });
}

void ShelfView::releaseDrag() {
    ++latchTicket_;
    isDragLatched = false;
}

std::optional<int> ShelfView::zoneAt(QPointF point) const {
    return destinations_->zone(point - QPointF(destinations_->pos()));
}

bool ShelfView::performDrop(const DropPasteboard& pasteboard, std::optional<int> zone) {
    if (!DropReceiver::accepts(pasteboard)) return false;
    destinations_->untargetAll();
    isDragActive = false;
    releaseDrag();
    QPointer<ShelfView> self(this);
    DropReceiver::resolve(pasteboard, this, [self, zone](DropReceiver::Files files) {
        if (self && self->onDrop) self->onDrop(files, zone);
    });
    return true;
}

void ShelfView::dragEnterEvent(QDragEnterEvent* event) {
    // Decided once per drag: the offer does not change while it hovers.
    dragAccepted_ = DropReceiver::accepts(MimePasteboard(event->mimeData()));
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    isDragActive = true;
    latchDrag();
    if (state_.mode != Mode::destinations) {
        state_.mode = Mode::destinations;
        applyState(true);
    }
    if (onHoverChanged) onHoverChanged(true);
    if (const auto zone = zoneAt(event->position())) destinations_->setTargeted(*zone, true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ShelfView::dragMoveEvent(QDragMoveEvent* event) {
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    isDragActive = true;
    latchDrag();
    // Moving from one card to the next: the first leaves, the second enters.
    const auto zone = zoneAt(event->position());
    for (const DropZonesView::Card& card : destinations_->cards())
        destinations_->setTargeted(card.index, zone == card.index);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ShelfView::dragLeaveEvent(QDragLeaveEvent*) {
    // The latch stays: the card waits for the drag to come back or end.
    destinations_->untargetAll();
    isDragActive = false;
}

void ShelfView::dropEvent(QDropEvent* event) {
    const MimePasteboard pasteboard(event->mimeData());
    const bool taken = (dragAccepted_ || DropReceiver::accepts(pasteboard)) &&
                       performDrop(pasteboard, zoneAt(event->position()));
    dragAccepted_ = false;
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The drag is over here: the panel closes the card 0.3 s later, while
    // a slow download resolves on its own.
    destinations_->untargetAll();
    isDragActive = false;
    if (onDragEnded) onDragEnded();
}

void ShelfView::applyState(bool animated) {
    const QPoint before = windowOrigin(this);
    if (onNeedsRoom) onNeedsRoom();
    // A window that moved keeps the shape still on screen: the painted
    // outline moves by the opposite amount before it springs on.
    const QPoint shift = before - windowOrigin(this);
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
        if (onOutlineChanged) onOutlineChanged();
        return;
    }
    from_ = paintedPath().translated(shift);
    springAnimation_.stop();
    to_ = target;
    toSize_ = size();
    const SG::Spring s = state_.open ? SG::openingSpring : SG::closingSpring;
    spring_ = Motion::Spring{1, s.stiffness, s.damping};
    springAnimation_.setDuration(int(spring_.settlingDuration() * 1000));
    springAnimation_.start();
    // The spring's shadow pictures, ready before its first frame.
    const qreal ratio = pictureRatio();
    for (int step = 0; step <= shadowSteps; ++step) shadowPatch(shadowRadiiAt(step), ratio);
    shadowAnimation_.stop();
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

void ShelfView::applyVisibility(bool animated) {
    const SG::Visibility v = SG::visibility(state_);
    const bool shown[] = {v.compact, v.header, v.files, v.music, v.destinations};
    for (std::size_t i = 0; i < fades_.size(); ++i) {
        Fade& fade = fades_[i];
        const qreal target = shown[i] ? 1 : 0;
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
    header_->setSelected(tab);
    applyState(true);
}

void ShelfView::setMusicHasTrack(bool hasTrack) {
    if (hasTrack == state_.hasTrack) return;
    state_.hasTrack = hasTrack;
    if (state_.open && state_.mode == Mode::tabs && state_.tab == Tab::music) applyState(true);
}

void ShelfView::showDropped(int count) {
    if (count < 1) return;
    setIdle(Idle::dropped(count));
    droppedUntil_ = Clock::current().now() + droppedShown;
    const quint64 ticket = ++droppedTicket_;
    Delays::shared().after(droppedShown, this, [this, ticket] {
        if (ticket != droppedTicket_) return;  // a later notice restarted the time
        droppedUntil_.reset();
        refreshIdle();
    });
}

void ShelfView::refreshIdle() {
    const auto notice = [this] { return droppedUntil_ && *droppedUntil_ > Clock::current().now(); };
    if (notice()) return;
    QPointer<ShelfView> self(this);
    NowPlaying::current(this, [self, notice](std::optional<NowPlaying::Track> track) {
        if (!self || notice()) return;
        if (track && track->isPlaying) {
            self->setIdle(Idle::playing(track->title));
            self->compact_->load(*track);
        } else {
            self->setIdle(Idle::notch());
        }
    });
}

void ShelfView::startIdleWatch() {
    idleWatch_ = true;
    // A player that starts, stops or changes its track shows at once, not
    // at the next poll.
    disconnect(playersChanged_);
    playersChanged_ = connect(&NowPlaying::Players::shared(), &NowPlaying::Players::changed, this, [this] {
        if (idleWatch_) refreshIdle();
    });
    refreshIdle();
    scheduleIdle();
}

void ShelfView::scheduleIdle() {
    // Qt's timers go on firing while a menu is open.
    const quint64 ticket = ++idleTicket_;
    Delays::shared().after(idleInterval, this, [this, ticket] {
        if (ticket != idleTicket_ || !idleWatch_) return;
        refreshIdle();
        scheduleIdle();
    });
}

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

void ShelfView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    scheduleArrival();
}

void ShelfView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    scheduleExit();
}

void ShelfView::scheduleArrival() {
    const quint64 ticket = ++hoverTicket_;
    Delays::shared().after(arrivalDelay, this, [this, ticket] {
        if (ticket != hoverTicket_) return;
        if (state_.open) {
            if (onHoverChanged) onHoverChanged(true);
            return;
        }
        const QPoint pointer = mapFromGlobal(QCursor::pos());
        if (!rect().contains(pointer)) return;
        // Over the transparent part of a large window: wait for the shape.
        if (!currentPath().contains(QPointF(pointer) + QPointF(0.5, 0.5))) {
            scheduleArrival();
            return;
        }
        if (onHoverChanged) onHoverChanged(true);
    });
}

void ShelfView::scheduleExit() {
    const quint64 ticket = ++hoverTicket_;
    Delays::shared().after(exitDelay, this, [this, ticket] {
        if (ticket != hoverTicket_ || !state_.open) return;
        if (rect().contains(mapFromGlobal(QCursor::pos())) || isDragLatched) {
            scheduleExit();
            return;
        }
        if (onHoverChanged) onHoverChanged(false);
    });
}

void ShelfView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
    if (springAnimation_.state() != QAbstractAnimation::Running) {
        from_ = to_ = currentPath();
        toSize_ = size();
    }
}

const ShelfView::ShadowPatch& ShelfView::shadowPatch(SG::Radii radii, qreal ratio) {
    for (const ShadowPatch& patch : patches_)
        if (patch.ratio == ratio && std::abs(patch.radii.bottom - radii.bottom) < 1e-3 &&
            std::abs(patch.radii.shoulder - radii.shoulder) < 1e-3)
            return patch;
    // The runs start a blur's reach past the shoulders, the corners and the
    // top. The shadow is blurred with short runs, which are then drawn out
    // by copying, long enough that a frame needs a few tiles of them.
    constexpr int shortRun = 2;
    const qreal reach = Shadow::reach(SG::shadowBlur);
    const qreal left = radii.shoulder + radii.bottom + reach, top = radii.shoulder + reach;
    const qreal bottom = radii.bottom + reach;
    const int w = int(std::ceil(2 * left)) + shortRun, h = int(std::ceil(top + bottom)) + shortRun;
    const QPoint start(int(std::ceil(left * ratio)), int(std::ceil(top * ratio)));
    const QPoint end(int(std::floor((w - left) * ratio)), int(std::floor((h - bottom) * ratio)));
    QImage blurred((QSizeF(w + 2 * reach, h + 2 * reach) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    blurred.fill(Qt::transparent);
    {
        QPainter p(&blurred);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.translate(reach, reach + SG::shadowOffsetY);
        // At the open shadow's opacity, at which most frames draw it as it is.
        drawShadow(p, SG::flipped(SG::outline(QRectF(0, 0, w, h), radii.bottom, radii.shoulder), h),
                   SG::shadowOpacity, true);
    }
    const int longer = int(128 * ratio);
    const QPoint at = start + QPoint(int(std::lround(reach * ratio)),
                                     int(std::lround((reach + SG::shadowOffsetY) * ratio)));
    ShadowPatch patch{radii,
                      ratio,
                      QImage(blurred.size() + QSize(longer, longer), QImage::Format_ARGB32_Premultiplied),
                      (QSizeF(w, h) * ratio).toSize() + QSize(longer, longer),
                      start,
                      QSize(end.x() - start.x() + longer, end.y() - start.y() + longer),
                      {}};
    for (int y = 0; y < patch.image.height(); ++y) {
        const int from = y < at.y() ? y : y < at.y() + longer ? at.y() : y - longer;
        const auto* in = reinterpret_cast<const quint32*>(blurred.constScanLine(from));
        auto* out = reinterpret_cast<quint32*>(patch.image.scanLine(y));
        std::copy(in, in + at.x(), out);
        std::fill(out + at.x(), out + at.x() + longer, in[at.x()]);
        std::copy(in + at.x(), in + blurred.width(), out + at.x() + longer);
    }
    // Far out the blur rounds to nothing at the shadow's opacity.
    const QImage& image = patch.image;
    const auto blankRow = [&](int y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        return std::all_of(line, line + image.width(), [](quint32 p) { return p == 0; });
    };
    const auto blankColumn = [&](int x) {
        for (int y = 0; y < image.height(); ++y)
            if (reinterpret_cast<const quint32*>(image.constScanLine(y))[x]) return false;
        return true;
    };
    QMargins blank;
    while (blank.top() < image.height() / 2 && blankRow(blank.top())) blank.setTop(blank.top() + 1);
    while (blank.bottom() < image.height() / 2 && blankRow(image.height() - 1 - blank.bottom()))
        blank.setBottom(blank.bottom() + 1);
    while (blank.left() < image.width() / 2 && blankColumn(blank.left())) blank.setLeft(blank.left() + 1);
    while (blank.right() < image.width() / 2 && blankColumn(image.width() - 1 - blank.right()))
        blank.setRight(blank.right() + 1);
    patch.blank = blank;
    // The steps of the last spring or two.
    if (patches_.size() >= 8) patches_.erase(patches_.begin());
    patches_.push_back(std::move(patch));
    return patches_.back();
}

SG::Radii ShelfView::shadowRadiiAt(int step) const {
    const SG::Radii a = SG::radiiOf(from_), b = SG::radiiOf(to_);
    const qreal t = qreal(step) / shadowSteps;
    return {a.bottom + (b.bottom - a.bottom) * t, a.shoulder + (b.shoulder - a.shoulder) * t};
}

void ShelfView::paintSpringShadow(QPainter& painter, const QPainterPath& path, qreal ratio) {
    // The corners of the nearest step along the way; the straight parts
    // fitted to the frame's shape. The painter is in device pixels.
    const int step = int(std::lround(std::clamp(springProgress(), 0.0, 1.0) * shadowSteps));
    const ShadowPatch& patch = shadowPatch(shadowRadiiAt(step), ratio);
    const SG::Radii now = SG::radiiOf(path);
    const QRectF shape = path.boundingRect();
    const int x0 = int(std::lround(shape.left() * ratio)), y0 = int(std::lround(shape.top() * ratio));
    const int length = int(std::lround(shape.right() * ratio)) - x0;
    const int height = int(std::lround(shape.bottom() * ratio)) - y0;
    const qreal reachPoints = Shadow::reach(SG::shadowBlur);
    const int reach = int(std::lround(reachPoints * ratio));
    const int above = int(std::lround((reachPoints + SG::shadowOffsetY) * ratio));
    const int below = int(std::lround((reachPoints - SG::shadowOffsetY) * ratio));
    const auto xs = spans(length, patch.shape.width(), patch.start.x(), patch.run.width(), reach, reach);
    const auto ys = spans(height, patch.shape.height(), patch.start.y(), patch.run.height(), above, below);

    // Only what the black shape leaves uncovered: beside its body, around
    // its bottom corners and below its bottom edge.
    const int side = int(std::ceil((now.shoulder + 1) * ratio));
    const int corner = int(std::ceil((now.shoulder + now.bottom + 1) * ratio));
    const int lift = int(std::ceil((now.bottom + 1) * ratio)), edge = int(std::ceil(ratio));
    // Neither the blur's blank margins nor what lies outside the view.
    const QRect view(QPoint(-x0, -y0),
                     QSize(int(std::lround(width() * ratio)), int(std::lround(this->height() * ratio))));
    const QRect all =
        QRect(-reach, -above, length + 2 * reach, height + above + below).marginsRemoved(patch.blank) & view;
    std::vector<QRect> bands;
    if (2 * corner >= length || lift >= height) {
        bands.push_back(all);
    } else {
        bands.push_back(QRect(all.left(), all.top(), side - all.left(), all.height()));
        bands.push_back(QRect(length - side, all.top(), all.right() + 1 - (length - side), all.height()));
        bands.push_back(QRect(side, height - lift, corner - side, lift + below));
        bands.push_back(QRect(length - corner, height - lift, corner - side, lift + below));
        bands.push_back(QRect(corner, height - edge, length - 2 * corner, edge + below));
        if (y0 > 0) bands.push_back(QRect(side, all.top(), length - 2 * side, above));
    }
    painter.setOpacity(std::min<qreal>(1, shadowOpacity_ / SG::shadowOpacity));
    const auto pieces = [](const Span& span, int from, int to, auto&& draw) {
        if (!span.tile) {
            draw(from, to - from, span.source + from - span.from);
            return;
        }
        for (int at = from; at < to; at += span.tile) draw(at, std::min(span.tile, to - at), span.source);
    };
    for (const QRect& band : bands)
        for (const Span& x : xs)
            for (const Span& y : ys) {
                const QRect part = band & all & QRect(x.from, y.from, x.to - x.from, y.to - y.from);
                if (part.isEmpty()) continue;
                pieces(x, part.left(), part.right() + 1, [&](int tx, int w, int sx) {
                    pieces(y, part.top(), part.bottom() + 1, [&](int ty, int h, int sy) {
                        painter.drawImage(QPoint(x0 + tx, y0 + ty), patch.image, QRect(sx, sy, w, h));
                    });
                });
            }
    painter.setOpacity(1);
}

void ShelfView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = paintedPath();
    const bool springing = springAnimation_.state() == QAbstractAnimation::Running;
    if (shadowOpacity_ > 0.001 && !springing) drawShadow(p, path, shadowOpacity_);
    // Pictures go on in device pixels, one to one: a picture of the view may
    // be finer than the screen, and a scaled copy is many times slower.
    const QTransform device = p.deviceTransform();
    const qreal ratio = device.m11();
    paintedRatio_ = ratio;
    const QTransform logical = p.worldTransform();
    // The world transform that leaves only the view's whole-pixel offset on the device.
    const QTransform pixels =
        QTransform::fromTranslate(std::round(device.dx()), std::round(device.dy())) * device.inverted() * logical;
    p.setWorldTransform(pixels);
    if (shadowOpacity_ > 0.001 && springing) paintSpringShadow(p, path, ratio);
    // A spring frame's shape in device pixels: rectangles and pictures of
    // its rounded parts instead of rasterising the whole outline.
    const SG::Radii radii = SG::radiiOf(path);
    const QTransform toPixels =
        device * QTransform::fromTranslate(-std::round(device.dx()), -std::round(device.dy()));
    std::array<QRect, 8> placed;  // each content picture's place, empty when not drawn
    std::array<bool, 8> alone{};  // not over another picture, which would have to be blended in order
    for (std::size_t i = 0; i < fades_.size() && i < placed.size(); ++i) {
        Fade& fade = fades_[i];
        if (fade.picture.isNull() || fade.opacity <= 0) continue;
        if (fade.picture.devicePixelRatio() != ratio) fade.take(ratio);
        const QPoint at(int(std::round(fade.view->x() * ratio)), int(std::round(fade.view->y() * ratio)));
        placed[i] = QRect(at, fade.picture.size());
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
        alone[i] = std::ranges::none_of(placed, [&](const QRect& other) {
            return &other != &placed[i] && other.intersects(placed[i]);
        });
    // Where the black shape lies wholly beneath. A shown picture's opaque
    // copy over black goes on there as it is, so the black is left out.
    const QRectF shapeRect = toPixels.mapRect(path.boundingRect());
    std::array<QRect, 2> solid;
    holes_.clear();
    if (springing) {
        solid = ShelfShapePainter::solidParts(shapeRect, radii.bottom * ratio, radii.shoulder * ratio);
        for (std::size_t i = 0; i < fades_.size() && i < placed.size(); ++i)
            if (!placed[i].isEmpty() && alone[i] && fades_[i].opacity >= 1)
                for (const QRect& under : solid)
                    if (placed[i].intersects(under)) holes_.push_back(placed[i] & under);
    }
    if (!springing || !shape_.paint(p, shapeRect, radii.bottom * ratio, radii.shoulder * ratio, holes_)) {
        p.setWorldTransform(logical);
        p.fillPath(path, Qt::black);
        p.setWorldTransform(pixels);
        solid = {};
        holes_.clear();
    }
    for (std::size_t i = 0; i < fades_.size() && i < placed.size(); ++i) {
        if (placed[i].isEmpty()) continue;
        const Fade& fade = fades_[i];
        const QPoint at = placed[i].topLeft();
        p.setOpacity(fade.opacity);
        const bool shown = alone[i] && fade.opacity >= 1;
        if (shown)
            for (const QRect& under : solid) {
                const QRect over = placed[i] & under;
                if (!over.isEmpty()) p.drawImage(QRectF(over), fade.overBlack, QRectF(over.translated(-at)));
            }
        for (const QRect& inked : fade.inked) {
            const QRect part = inked.translated(at);
            pieces_.assign(1, part);
            for (const QRect& under : solid) {
                const QRect over = part & under;
                if (!alone[i] || over.isEmpty()) continue;
                if (!shown) p.drawImage(QRectF(over), fade.overBlack, QRectF(over.translated(-at)));
                ShelfShapePainter::cutAway(pieces_, over);
            }
            for (const QRect& piece : pieces_)
                p.drawImage(QRectF(piece), fade.picture, QRectF(piece.translated(-at)));
        }
    }
}

QString ShelfView::layoutSelfTest() {
    auto view = std::make_unique<ShelfView>();
    view->resize(560, 236);
    view->files()->reload();
    const QRectF resting = view->restingRect();
    const QPainterPath closed = SG::outline(resting, SG::closedBottom, 0);
    // Every mode and tab, opened and closed without animation.
    for (const Mode mode : {Mode::tabs, Mode::destinations})
        for (const Tab tab : {Tab::files, Tab::music}) {
            view->setMode(mode);
            view->selectTab(tab);
            view->setExpanded(true, false);
            if (mode == Mode::destinations) {
                // A latched drag keeps the card open.
                view->isDragLatched = true;
                view->setExpanded(false, false);
                view->isDragLatched = false;
            }
            view->setExpanded(false, false);
        }
    for (const Idle& idle : {Idle::notch(), Idle::playing(QStringLiteral("track")), Idle::dropped(2), Idle::notch()})
        view->setIdle(idle);
    // Hosted in a borderless window of the shelf's size.
    {
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.resize(560, 236);
        view->setParent(&window);
        view->setMode(Mode::tabs);
        view->setExpanded(true, false);
        view->setExpanded(false, false);
        view->setParent(nullptr);
    }
    {
        ShelfView third;
        third.resize(560, 236);
        third.stopEverything();
    }
    // The strip's thumbnails finish before the program may end.
    view.reset();
    FileWork::waitForDone(10000);
    const QString line = QStringLiteral("notch shelf ok: %1 path segments, resting %2x%3")
                             .arg(closed.elementCount())
                             .arg(int(resting.width()))
                             .arg(int(resting.height()));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return line;
}

}  // namespace pelmar
