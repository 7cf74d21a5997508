/*
 * Paints a checkable button as a sliding switch. The checked state belongs to QAbstractButton; its
 * toggled signal leads to stateChanged(), which moves the tween towards 0 or 1 and updates the
 * spoken value. The tween's callback requests repaints, and paintEvent() derives both the fill
 * colour and the knob's place from that one number.
 */
#include "design/SwitchToggle.h"

#include "design/Accessibility.h"
#include "design/Painting.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Shadow.h"

#include <QPainter>

namespace pelmar {

SwitchToggle::SwitchToggle(const QString& label, QWidget* parent)
    : QAbstractButton(parent), position_(new Tween(0, 200, Motion::easeOut(), [this] { update(); }, this)) {
    setCheckable(true);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    Accessibility::setValue(this, QStringLiteral("Off"));
    // toggled follows a click and a setChecked() that changes the state, so both keep the knob and
    // the spoken value in step.
    connect(this, &QAbstractButton::toggled, this, [this] { stateChanged(); });
}

qreal SwitchToggle::knobPosition() const { return position_->value(); }

void SwitchToggle::stateChanged() {
    const qreal target = isChecked() ? 1 : 0;
    // Before the switch is first shown there is nothing to slide.
    if (isVisible())
        position_->animateTo(target);
    else
        position_->snap(target);
    Accessibility::setValue(this, isChecked() ? QStringLiteral("On") : QStringLiteral("Off"));
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QRectF face(QPointF((width() - faceSize.width()) / 2.0, (height() - faceSize.height()) / 2.0),
                      QSizeF(faceSize));
    const qreal t = position_->value();
    painter.fillPath(Painting::capsule(face), Painting::mix(Palette::hairlineStrong(), Palette::green(), t));
    // The inset is (22 - 18) / 2 = 2 and the travel 38 - 18 - 4 = 16, so the knob's left edge runs
    // from 2 to 18 within the face.
    const qreal inset = (face.height() - knobDiameter) / 2;
    const qreal travel = face.width() - knobDiameter - 2 * inset;
    const QRectF knob(face.left() + inset + travel * t, face.top() + inset, knobDiameter, knobDiameter);
    Shadow::paintRoundedRect(painter, knob, knobDiameter / 2, QColor(0, 0, 0, 115), 1.5, QPointF(0, 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
}

}  // namespace pelmar
