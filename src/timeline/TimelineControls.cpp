/*
 * Draws the timeline's toolbar button and playhead, and runs the popup that picks a kind of mark.
 * The button measures itself from its title, icon and optional key cap, then paints with the same
 * paddings, so measuring and painting must change together. The playhead is a free painting
 * function that keeps no state and restores the painter it was given. The popup makes one button
 * per kind, is placed by popUp() once its size is settled, and on a click emits the kind before it
 * closes, which also deletes it.
 */
#include "timeline/TimelineControls.h"

#include "design/Icons.h"
#include "design/Keycap.h"
#include "design/PButton.h"
#include "design/PLabel.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "timeline/core/TimelineBars.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

constexpr double kToolPadding = 10, kToolSpacing = 6, kToolIcon = 12, kToolCap = 18, kToolHeight = 28;

QFont toolTitleFont() { return Typeface::sans(12, QFont::DemiBold); }

}  // namespace

TimelineToolButton::TimelineToolButton(const QString& title, const QString& symbol,
                                       const std::optional<QString>& key, QWidget* parent)
    : QAbstractButton(parent), title_(title), symbol_(symbol), key_(key) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    // The size is set once, here: a later setText() changes neither title_, which is what gets
    // measured and drawn, nor the width.
    setFixedSize(sizeHint());
}

// A title 50 pt wide without a key gives 10 + 12 + 6 + 50 + 10 = 88 pt; a key adds 6 pt and the
// width of its cap. The sum is rounded up so that a fraction of a point is not lost at the right
// side.
QSize TimelineToolButton::sizeHint() const {
    double width = kToolPadding + kToolIcon + kToolSpacing + QFontMetricsF(toolTitleFont()).horizontalAdvance(title_);
    if (key_) width += kToolSpacing + Keycap::sizeFor(*key_, kToolCap).width();
    return QSize(int(std::ceil(width + kToolPadding)), int(kToolHeight));
}

void TimelineToolButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TimelineToolButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TimelineToolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : 0.4);
    // Being pressed is enough to light the face, while the ink below changes only under the
    // pointer. A disabled button gets neither, even while hovering_ is set.
    const bool lit = isEnabled() && (hovering_ || isDown());
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Palette::hairline(), 1));
    painter.setBrush(lit ? QBrush(Palette::hairline()) : Qt::NoBrush);
    painter.drawRoundedRect(face, 8, 8);
    const QColor ink = isEnabled() && hovering_ ? Palette::ink() : Palette::ink2();
    double x = kToolPadding;
    Icons::render(painter, QRectF(x, (height() - kToolIcon) / 2, kToolIcon, kToolIcon), symbol_, ink);
    x += kToolIcon + kToolSpacing;
    painter.setFont(toolTitleFont());
    painter.setPen(ink);
    const double titleWidth = QFontMetricsF(toolTitleFont()).horizontalAdvance(title_);
    painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    x += titleWidth + kToolSpacing;
    if (key_) {
        const QSizeF cap = Keycap::sizeFor(*key_, kToolCap);
        Keycap::paint(painter, QRectF(QPointF(x, (height() - cap.height()) / 2), cap), *key_, kToolCap);
    }
}

void Playhead::paint(QPainter& painter, double x, double top, double height) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(x - width / 2, top, width, 10), 3, 3);
    shape.addRect(QRectF(x - 1, top + 10, 2, std::max(0.0, height - 10)));
    // Joins knob and line into one outline for the strokes to follow. With a height under 10 the
    // line is empty and the knob stands alone.
    shape = shape.simplified();
    // A soft shadow: black at half strength, spread about 2 pt.
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on the outline, so a width of twice the spread reaches `spread` points
    // outwards; the fill that comes last paints over the inner half. The alphas are int(127.5 / 3)
    // = 42 for the 4-pt pen and int(127.5 / 2) = 63 for the 2-pt one.
    for (double spread : {2.0, 1.0}) {
        painter.setPen(QPen(QColor(0, 0, 0, int(255 * 0.5 / (spread + 1))), spread * 2, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(shape);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::ink());
    painter.drawPath(shape);
    painter.restore();
}

MarkKindPicker::MarkKindPicker(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing deletes the popup, so it has to be created with new, and its pointer must not be
    // used once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("markKindPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new PLabel(QStringLiteral("Insert a mark"), PLabel::Style::section));
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    for (Mark::Kind kind : kAllMarkKinds) {
        const QString name = TimelineBars::markName(kind);
        auto* button = new PButton(name, {PButtonStyle::Kind::icon, false, false});
        button->setSymbol(TimelineBars::markSymbol(kind), 14);
        button->setAccessibleName(name);
        button->setFocusPolicy(Qt::NoFocus);
        TooltipTrigger::attach(button, name, TimelineBars::markKey(kind).toUpper());
        connect(button, &QAbstractButton::clicked, this, [this, kind] {
            emit chosen(kind);
            close();
        });
        row->addWidget(button);
        buttons_.append(button);
    }
    column->addLayout(row);
}

// The list is indexed by the enum's value, so kAllMarkKinds has to name the kinds in that order
// from 0. A value outside the list gives null.
QAbstractButton* MarkKindPicker::button(Mark::Kind kind) const { return buttons_.value(int(kind)); }

void MarkKindPicker::popUp(const QRect& anchor) {
    // The placement below reads width() and height(), so the layout has to settle the size first.
    adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    // With no screen under the anchor, a huge rectangle takes its place and the limits below have
    // no practical effect.
    const QRect visible = screen ? screen->availableGeometry() : QRect(-100000, -100000, 200000, 200000);
    QPoint at(anchor.center().x() - width() / 2, anchor.top() - height() - 6);
    if (at.y() < visible.top()) at.setY(anchor.bottom() + 6);
    // Keeps 4 pt free at both sides. On a screen from 0 to 1439, a 200-pt popup centred on 1430
    // would start at 1330 and is moved to 1439 - 200 - 4 = 1235. The inner max keeps the upper
    // limit from falling below the lower one, which std::clamp does not allow, when the popup is
    // wider than the screen.
    at.setX(std::clamp(at.x(), visible.left() + 4, std::max(visible.left() + 4, visible.right() - width() - 4)));
    move(at);
    show();
}

void MarkKindPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::hairlineStrong(), 1));
    painter.setBrush(Palette::surface200());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace pelmar
