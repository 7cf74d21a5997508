#pragma once

#include <QAbstractButton>

namespace pelmar {

class Tween;

// An on/off switch, 38 x 22 pt: a capsule, green when on and a strong
// hairline when off, with a white 18 pt knob kept 2 pt inside it. Each click
// flips it; the knob slides and the fill changes over 0.2 s. The label is for
// assistive technology only, which reads the value "On" or "Off"; any visible
// caption is the caller's. A disabled switch is drawn at 40 % opacity.
//
//     auto* sound = new SwitchToggle(QStringLiteral("Play a shutter sound"));
//     sound->setChecked(stored);
//     connect(sound, &QAbstractButton::toggled, ...);
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(const QString& label, QWidget* parent = nullptr);

    // Where the knob stands, 0 (off) to 1 (on), while it slides.
    qreal knobPosition() const;

    static constexpr QSize faceSize{38, 22};
    static constexpr qreal knobDiameter = 18;

    QSize sizeHint() const override { return faceSize; }
    QSize minimumSizeHint() const override { return faceSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stateChanged();

    Tween* position_;
};

}  // namespace pelmar
