/*
 * Gives horizontal sliders their own look by overriding the slider parts of a Fusion-based proxy
 * style; other controls fall through to the base style. Painting takes the bar and knob positions
 * from `subControlRect`, the same geometry QSlider uses for the mouse, so the picture and the
 * pointer agree. `slider`, `value` and `setValue` convert between fractions and the integer steps
 * QSlider holds, and callers should use them rather than the raw slider value. The sliders made
 * here share one style object, and knob pictures are cached per pixel ratio.
 */
#include "annotate/ThinSliderCell.h"

#include "annotate/core/GaussianBlur.h"
#include "design/core/Palette.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <cmath>

namespace pelmar {

namespace {

constexpr int knobImageSide = 24;  // the knob and its shadow's reach

}  // namespace

ThinSliderCell::ThinSliderCell() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

ThinSliderCell* ThinSliderCell::shared() {
    static ThinSliderCell* style = [] {
        auto* s = new ThinSliderCell;
        // A widget does not take ownership of the style set on it, so the application object owns
        // this one. The application must therefore exist before the first call.
        s->setParent(qApp);
        return s;
    }();
    return style;
}

// Rounds instead of truncating, because a division by 1e-4 can land just below a whole number and
// would lose a step. For example 0.25 becomes 2500.
int ThinSliderCell::steps(double value) { return int(std::lround(value / step)); }

QSlider* ThinSliderCell::slider(double lower, double upper, double value) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setStyle(shared());
    // The range has to come before the value: QSlider clamps a value to its current range, and the
    // default one ends at 99 steps.
    s->setRange(steps(lower), steps(upper));
    // In fractions, a single step is 0.01 and a page step is 0.1.
    s->setSingleStep(100);
    s->setPageStep(1000);
    s->setValue(steps(value));
    s->setFocusPolicy(Qt::NoFocus);
    s->setFixedHeight(20);
    s->setCursor(Qt::PointingHandCursor);
    return s;
}

double ThinSliderCell::value(const QSlider* slider) { return slider->value() * step; }

void ThinSliderCell::setValue(QSlider* slider, double value) { slider->setValue(steps(value)); }

QImage ThinSliderCell::knobImage(qreal ratio) {
    const int side = int(std::ceil(knobImageSide * ratio));
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    // The 16-point knob sits 4 points in from each side of the 24-point image, which leaves room
    // for the blur. The half-point inset makes the disc 15 points wide, from 4.5 to 19.5.
    const QRectF disc = QRectF(0, 0, knob, knob).adjusted(0.5, 0.5, -0.5, -0.5).translated(4, 4);
    {
        // This painter lives in its own scope so that it has finished with the image before the
        // blur changes the pixels.
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 204));
        p.drawEllipse(disc.translated(0, 1));  // the shadow falls one point down
    }
    // The blur works on pixels, so its size grows with the ratio to look the same on every screen.
    GaussianBlur::blur(shadow, 1.5 * ratio);
    QPainter p(&shadow);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::ink());
    p.drawEllipse(disc);
    p.end();
    // Set only after painting: a painter opened on an image that already has a ratio scales by it
    // itself, and the explicit `scale` calls would then count twice.
    shadow.setDevicePixelRatio(ratio);
    return shadow;
}

QRect ThinSliderCell::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                     const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || !slider) return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = slider->rect;
    switch (sub) {
    // The groove is the whole widget, although only 4 points of its height are painted. Its full
    // width is also what the knob's travel is measured against.
    case SC_SliderGroove: return r;
    case SC_SliderHandle: {
        // The knob's left edge travels the width less the knob: in a slider 116 wide it moves over
        // 100 points, and the middle value puts it at 50. A slider narrower than the knob gets a
        // span of 0, not a negative one.
        const int span = std::max(0, r.width() - knob);
        const int x = QStyle::sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition, span,
                                                      slider->upsideDown);
        return QRect(r.left() + x, r.top() + (r.height() - knob) / 2, knob, knob);
    }
    default: return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

int ThinSliderCell::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_SliderLength:
    case PM_SliderThickness:
    case PM_SliderControlThickness: return knob;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ThinSliderCell::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* data) const {
    // A press on the bar puts the knob there.
    if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    // Leaves no button for page steps, which the base style might otherwise assign.
    if (hint == SH_Slider_PageSetButtons) return Qt::NoButton;
    return QProxyStyle::styleHint(hint, option, widget, data);
}

void ThinSliderCell::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || !slider) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF bar = subControlRect(control, option, SC_SliderGroove, widget);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Palette::hairlineStrong());
    // Centred on the groove: at a height of 20 the bar runs from y = 8 to y = 12.
    painter->drawRoundedRect(QRectF(bar.left(), bar.center().y() - 2, bar.width(), 4), 2, 2);

    const qreal ratio = painter->device()->devicePixelRatioF();
    static QHash<int, QImage> knobs;  // by pixels per point x 100
    // Keyed by a rounded integer, since ratios are floating point: 1.25 becomes 125. The reference
    // stays valid because nothing else is inserted before the image is drawn.
    QImage& image = knobs[int(std::lround(ratio * 100))];
    if (image.isNull()) image = knobImage(ratio);
    const QRect handle = subControlRect(control, option, SC_SliderHandle, widget);
    // Takes back the 4-point margin inside the image, so the disc, not the shadow's edge, lands on
    // the handle.
    painter->drawImage(QPointF(handle.left() - 4, handle.top() - 4), image);
    painter->restore();
}

}  // namespace pelmar
