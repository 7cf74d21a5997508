/*
 * Paints one backdrop tile in layers: the clipped fill, a mark on top, the outline, and last the
 * ring when active. The custom flag and whether the preset has colours decide both fill and mark,
 * so a new preset needs only a repaint to change the look. Clicks are left to the button base
 * class.
 */
#include "annotate/SwatchButton.h"

#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace pelmar {

namespace {

// The custom swatch's ground before a colour is chosen.
const Backdrop::Preset& rainbow() {
    static const Backdrop::Preset preset{
        QString(),
        {QColor(0xFF, 0x6B, 0x6B), QColor(0xF2, 0xCC, 0x4B), Palette::green(), QColor(0x6E, 0xA8, 0xFE),
         QColor(0x8F, 0x6B, 0xE8)},
        115};
    return preset;
}

}  // namespace

SwatchButton::SwatchButton(const Backdrop::Preset& preset, bool custom, QWidget* parent)
    : QAbstractButton(parent), preset_(preset), custom_(custom) {
    setFixedSize(34, 34);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(preset.name + QStringLiteral(" backdrop"));
    TooltipTrigger::attach(this, preset.name);
}

void SwatchButton::setPreset(const Backdrop::Preset& preset) {
    preset_ = preset;
    update();
}

void SwatchButton::setActive(bool active) {
    active_ = active;
    update();
}

void SwatchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tile is 27 square, from 3.5 to 30.5; the half values put its 1-wide outline on whole
    // pixels.
    const QRectF r = QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5);
    QPainterPath tile;
    tile.addRoundedRect(r, 8, 8);

    painter.save();
    painter.setClipPath(tile);
    if (custom_ && preset_.colors.isEmpty()) Backdrop::fill(rainbow(), painter, r);
    else Backdrop::fill(preset_, painter, r);
    // Lifts the clip, which would otherwise cut off the outer half of the outline and the whole
    // ring.
    painter.restore();

    // Tested before the empty-colours case, so a custom swatch without a colour gets the plus and
    // not the crossed-out circle.
    if (custom_) {
        const QPointF c = r.center();
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c - QPointF(5, 0), c + QPointF(5, 0));
        painter.drawLine(c - QPointF(0, 5), c + QPointF(0, 5));
    } else if (preset_.colors.isEmpty()) {
        const QRectF inner = r.adjusted(8, 8, -8, -8);
        painter.setPen(QPen(Palette::muted(), 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(inner);
        painter.drawLine(inner.topLeft() + QPointF(2, 2), inner.bottomRight() - QPointF(2, 2));
    }

    painter.setPen(QPen(Palette::hairlineStrong(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tile);
    if (active_) {
        painter.setPen(QPen(Palette::green(), 2));
        // The pen covers 0 to 2 from the edge and the outline starts at 3, which leaves a gap of
        // 1.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10.5, 10.5);
    }
}

}  // namespace pelmar
