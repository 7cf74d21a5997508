/*
 * Provides the floating panel the recorder's windows build on, and the small pieces they are
 * filled with. The panel takes over a content widget and keeps its own size and place in step with
 * it: layout requests and screen changes lead to `fit`, while a drag moves the panel and stores
 * the new place if positions were set. Geometry is converted to screen space relative to the
 * primary screen, worked out by `RecordPanelGeometry`, and converted back. `RecordSurface` widgets
 * inside the content draw the glass; the content paints their shadows, and the panel is cut to
 * their outlines when no compositor runs.
 */
#include "recorder/RecordPanel.h"

#include "design/Icons.h"
#include "design/SymbolView.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Shadow.h"
#include "platform/Compositor.h"
#include "recorder/core/RecordPanelGeometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>

namespace pelmar {

namespace {

// The reference for converting to and from screen space; both directions must use the same frame.
// The first screen in the list counts as primary, and without screens the frame is empty.
QRectF primaryFrame() {
    const auto screens = Screens::shared().all();
    return screens.empty() ? QRectF() : QRectF(screens.front().geometry);
}

}  // namespace

// A widget without a layout has an invalid size hint of (-1, -1), so the size is raised to at
// least 1 x 1. The panel becomes the content's parent and thereby its owner.
RecordPanel::RecordPanel(QWidget* content)
    : FloatingPanel(content->sizeHint().expandedTo({1, 1}), 0, GlassMaterial::underWindowBackground),
      content_(content) {
    // The content draws its own glass; the panel's stays hidden.
    glass()->hide();
    setLevel(WindowLevel::overlayToolbar);
    content_->setParent(this);
    content_->setGeometry(rect());
    content_->installEventFilter(this);

    // The receiver of the screen connections: destroying it ends them all at once.
    screenWatch_ = std::make_unique<QObject>();
    auto refit = [this] { fit(); };
    auto watchScreen = [this, refit](QScreen* s) {
        connect(s, &QScreen::availableGeometryChanged, screenWatch_.get(), refit);
        connect(s, &QScreen::geometryChanged, screenWatch_.get(), refit);
    };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
        // A screen plugged in later needs its own two connections, or changes to it would go
        // unnoticed.
        connect(app, &QGuiApplication::screenAdded, screenWatch_.get(), [watchScreen, refit](QScreen* s) {
            watchScreen(s);
            refit();
        });
        connect(app, &QGuiApplication::screenRemoved, screenWatch_.get(), refit);
    }
}

RecordPanel::~RecordPanel() = default;

// Without positions `place` does nothing and the panel can't be dragged.
void RecordPanel::setPositions(std::optional<PanelPositions> positions) {
    positions_.reset();
    if (positions) positions_.emplace(*positions);
}

// Picks the screen that shows most of the panel, or nothing when it lies outside all of them. With
// 300 x 60 px on one screen and 100 x 60 on the next, 18000 beats 6000. On a tie the earlier
// screen in the list stays.
std::optional<ScreenInfo> RecordPanel::screen() const {
    const auto screens = Screens::shared().all();
    std::optional<ScreenInfo> best;
    qint64 bestArea = 0;
    for (const ScreenInfo& s : screens) {
        const QRect overlap = s.geometry.intersected(geometry());
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

void RecordPanel::place(const ScreenInfo& screen) {
    if (!positions_) return;
    std::optional<QPointF> anchor = positions_->anchor(screen);
    // A stored text that is no point reads as the origin, and the clamp then
    // brings the panel back inside.
    if (!anchor && positions_->isStored(screen)) anchor = QPointF(0, 0);
    const QRectF primary = primaryFrame();
    const QRectF visible = Screens::toScreenSpace(QRectF(screen.availableGeometry), primary);
    const QRectF frame = RecordPanelGeometry::place(QSizeF(size()), anchor, visible);
    setGeometry(Screens::fromScreenSpace(frame, primary).toRect());
}

void RecordPanel::fit() {
    // Mid-present the frame is not the panel's own yet: fit once it is.
    if (isPresenting()) {
        // The retry runs the whole method again, so it keeps waiting for as long as the panel is
        // presenting.
        QTimer::singleShot(presentMs + 20, this, [this] { fit(); });
        return;
    }
    // Brings pending layout changes up to date first; the size hint read next could otherwise be
    // the old one.
    if (QLayout* layout = content_->layout()) layout->activate();
    // A content of fixed size (the countdown's whole screen) is that size.
    const QSize wanted =
        content_->sizeHint().expandedTo(content_->minimumSize()).boundedTo(content_->maximumSize()).expandedTo({1, 1});
    const QRectF primary = primaryFrame();
    std::vector<QRectF> areas;
    // A panel that covers the whole screen is fitted into the full geometry, others into the area
    // left free by bars and docks.
    for (const ScreenInfo& s : Screens::shared().all())
        areas.push_back(Screens::toScreenSpace(QRectF(coversWholeScreen ? s.geometry : s.availableGeometry), primary));
    const QRectF current = Screens::toScreenSpace(QRectF(geometry()), primary);
    const QRect target =
        Screens::fromScreenSpace(RecordPanelGeometry::fit(current, QSizeF(wanted), areas), primary).toRect();
    if (target != geometry()) setGeometry(target);
}

// Notices when the content's layout changes. The fit waits for the next turn of the event loop, so
// the content has handled the request by then; the event itself is passed on.
bool RecordPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { fit(); });
    return FloatingPanel::eventFilter(watched, event);
}

void RecordPanel::resizeEvent(QResizeEvent* event) {
    FloatingPanel::resizeEvent(event);
    content_->setGeometry(rect());
    updateMask();
}

// A mask is set only on xcb without a compositor, and not for a panel that covers its screen.
// Otherwise a mask left from before is removed, for instance when a compositor has been started
// since. Runs after each resize and at the end of a drag.
void RecordPanel::updateMask() {
    // Without a compositor the transparent margins would show black: the
    // window is cut to its glass surfaces instead.
    if (Compositor::running() || QGuiApplication::platformName() != QLatin1String("xcb") || coversWholeScreen) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    QPainterPath shape;
    for (RecordSurface* s : content_->findChildren<RecordSurface*>()) {
        // `isVisibleTo` asks whether the surface would show if the panel did, so the mask comes
        // out right even while the panel is still hidden.
        if (!s->isVisibleTo(this)) continue;
        shape.addRoundedRect(QRectF(QRect(s->mapTo(this, QPoint(0, 0)), s->size())), s->radius(), s->radius());
    }
    if (!shape.isEmpty()) setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// Ctrl+Period cancels like Escape; on macOS Qt reports the Command key as this modifier. Without
// an `onCancel` the key goes to the base class.
void RecordPanel::keyPressEvent(QKeyEvent* event) {
    const bool cancel = event->key() == Qt::Key_Escape ||
                        (event->key() == Qt::Key_Period && event->modifiers() & Qt::ControlModifier);
    if (cancel && onCancel) return onCancel();
    FloatingPanel::keyPressEvent(event);
}

// Starts a drag by noting where in the panel the pointer took hold. With the panel at (100, 200)
// and the pointer at (130, 215) the offset is (30, 15); a pointer moved to (330, 215) then puts
// the panel at (300, 200).
void RecordPanel::mousePressEvent(QMouseEvent* event) {
    if (!positions_ || event->button() != Qt::LeftButton) return FloatingPanel::mousePressEvent(event);
    originAtMouseDown_ = pos();
    grabOffset_ = event->globalPosition().toPoint() - pos();
}

void RecordPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!grabOffset_) return FloatingPanel::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *grabOffset_);
}

void RecordPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!positions_ || event->button() != Qt::LeftButton) return FloatingPanel::mouseReleaseEvent(event);
    // A plain click leaves the position as it was and stores nothing. After a move the place is
    // saved for the screen that now shows most of the panel.
    if (originAtMouseDown_ && *originAtMouseDown_ != pos())
        if (const std::optional<ScreenInfo> on = screen()) positions_->save(QRectF(geometry()), *on);
    originAtMouseDown_.reset();
    grabOffset_.reset();
    updateMask();
}

// Undoes the settings that keep a panel from taking focus. Call it before showing the panel: Qt
// hides a window when its flags change.
void takeKeyboard(QWidget* panel) {
    panel->setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    panel->setAttribute(Qt::WA_ShowWithoutActivating, false);
    panel->setFocusPolicy(Qt::StrongFocus);
}

// --- RecordSurface ---------------------------------------------------------

RecordSurface::RecordSurface(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
}

// The radius is the one that `RecordContent` and `updateMask` read, so glass, shadow and cut share
// one outline.
void RecordSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    GlassView::paintGlass(p, QRectF(rect()), radius_, GlassMaterial::underWindowBackground,
                          QColor(255, 255, 255, 28));
}

RecordContent::RecordContent(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

// A parent paints before its children, so the shadows end up under the glass. Painting is clipped
// to this widget: the layout has to leave a margin around the surfaces, or the shadows are cut
// off.
void RecordContent::paintEvent(QPaintEvent*) {
    // The surfaces' shadows fall into the panel's transparent margins.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (RecordSurface* s : findChildren<RecordSurface*>()) {
        if (!s->isVisibleTo(this)) continue;
        const QRectF r(QRect(s->mapTo(this, QPoint(0, 0)), s->size()));
        Shadow::paintRoundedRect(p, r, s->radius(), QColor(0, 0, 0, 115), 20, QPointF(0, 10));
    }
}

// --- RecordToolButton ------------------------------------------------------

RecordToolButton::RecordToolButton(QWidget* parent)
    : QAbstractButton(parent), hoverAnimation_(new QVariantAnimation(this)) {
    setCursor(Qt::ArrowCursor);
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    hoverAnimation_->setDuration(180);
    hoverAnimation_->setEasingCurve(Motion::easeOut());
    // The animation is what moves `hover_` between 0 and 1, and each step recolours the label and
    // repaints.
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hover_ = v.toReal();
        restyle();
    });
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

void RecordToolButton::setOn(bool on) {
    if (isOn_ == on) return;
    isOn_ = on;
    restyle();
}

void RecordToolButton::setTint(std::optional<QColor> tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    restyle();
}

// A tint wins over every state. Otherwise the label has just two colours and switches once
// `hover_` passes 0.5, while the background fades gradually.
QColor RecordToolButton::labelColor() const {
    if (tint_) return *tint_;
    return isOn_ || hover_ > 0.5 ? Palette::ink() : Palette::ink2();
}

// Stops a running animation first, so that it can't overwrite the new value. The next one starts
// from the current `hover_`: a pointer that leaves at 0.4 fades from 0.4 to 0, without a jump.
void RecordToolButton::setHovering(bool hovering, bool animated) {
    const qreal to = hovering ? 1 : 0;
    hoverAnimation_->stop();
    if (!animated) {
        hover_ = to;
        return restyle();
    }
    hoverAnimation_->setStartValue(hover_);
    hoverAnimation_->setEndValue(to);
    hoverAnimation_->start();
}

// The button paints only its background; whoever owns the label gets the colour through `onColor`.
void RecordToolButton::restyle() {
    if (onColor) onColor(labelColor());
    update();
}

// At least 36 x 36: a label layout of 52 x 20 gives 52 x 36, and no layout gives the minimum.
QSize RecordToolButton::sizeHint() const {
    // The label's layout carries the 8 pt padding on each side.
    const QSize inner = layout() ? layout()->sizeHint() : QSize();
    return QSize(std::max(36, inner.width()), std::max(36, inner.height()));
}

void RecordToolButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void RecordToolButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void RecordToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(rect());
    // While pressed, the background shrinks to 95% around its centre: a width of 40 becomes 38, 19
    // to each side.
    if (isDown()) {
        const QPointF c = r.center();
        r = QRectF(c.x() - r.width() * 0.475, c.y() - r.height() * 0.475, r.width() * 0.95, r.height() * 0.95);
    }
    QColor fill = Qt::transparent;
    // The "on" fill takes the place of the hover fill; the two are not added up.
    if (isOn_) fill = QColor(255, 255, 255, 20);
    else if (hover_ > 0) {
        fill = Palette::hairline();
        fill.setAlphaF(fill.alphaF() * hover_);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 10, 10);
    if (isOn_) {
        p.setPen(QPen(Palette::hairlineStrong(), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px line is centred on its path, so moving it in by half a pixel keeps it sharp and
        // inside the fill. The radius shrinks by the same half.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }
}

// --- RecordGrip -------------------------------------------------------------

RecordGrip::RecordGrip(QWidget* parent) : QWidget(parent) {
    setFixedSize(22, 36);
    setToolTip(QString());
    setAccessibleDescription(QStringLiteral("Drag"));
    setAttribute(Qt::WA_TransparentForMouseEvents);  // the panel behind moves
}

void RecordGrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Centres the 11 px symbol in the fixed 22 x 36: (22 - 11) / 2 is 5.5 and (36 - 11) / 2 is
    // 12.5.
    Icons::render(p, QRectF(5.5, 12.5, 11, 11), QStringLiteral("circle.grid.2x3.fill"), Palette::disabled());
}

QWidget* recordSeparator(QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setFixedSize(9, 22);
    auto* line = new QWidget(holder);
    line->setGeometry(4, 0, 1, 22);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Palette::hairlineStrong());
    line->setPalette(pal);
    return holder;
}

RecordDot::RecordDot(const QColor& color, int side, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RecordDot::setColor(const QColor& color) {
    color_ = color;
    update();
}

void RecordDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

// The box is the size rounded up plus 2 px: a symbol of 13.5 gets 16 x 16. Presses pass through to
// the button or panel behind it.
SymbolView* recordSymbol(const QString& name, qreal size, QWidget* parent, Icons::Weight weight) {
    auto* s = new SymbolView(parent);
    s->setSymbol(name);
    s->setSymbolSize(size);
    s->setWeight(weight);
    const int side = int(std::ceil(size)) + 2;
    s->setFixedSize(side, side);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    return s;
}

QLabel* recordText(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    return recordText(new QLabel(text, parent), font, color);
}

// Styles an existing label in place and returns the same one; the overload above creates the label
// first.
QLabel* recordText(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    setTextColor(label, color);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

}  // namespace pelmar
