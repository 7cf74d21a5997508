#pragma once

#include <QProxyStyle>

class QSlider;

namespace pelmar {

// The look of the backdrop bar's sliders: a 4-point bar with no filled part
// and a 16-point ink knob with a soft shadow; a press on the bar moves the
// knob there. Sliders count in integer steps, so a slider for a fraction
// holds it in steps of 1e-4.
class ThinSliderCell final : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr double step = 1e-4;
    static constexpr int knob = 16;

    // A horizontal slider in this look over `lower`...`upper`, at `value`.
    static QSlider* slider(double lower, double upper, double value);
    // A slider's value and range in fractions.
    static double value(const QSlider* slider);
    static void setValue(QSlider* slider, double value);
    static int steps(double value);

    // The one instance the sliders share.
    static ThinSliderCell* shared();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* data = nullptr) const override;

private:
    ThinSliderCell();
    // The knob with its shadow, 24 x 24 points at `ratio` pixels per point.
    static QImage knobImage(qreal ratio);
};

}  // namespace pelmar
