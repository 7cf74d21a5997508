#pragma once

#include <QWidget>
#include <optional>

namespace pelmar {

// A slider with a green filled track and a white thumb, 18 pt high and as
// wide as its layout gives it. A press sets the value at once (a click
// without movement too) and a drag follows the pointer; with a step, values
// snap to it (halves away from zero). For assistive technology it is one
// adjustable element whose value reads "40 percent"; increment and decrement
// move by the step, or by a twentieth of the range without one.
//
//     auto* opacity = new PSlider(QStringLiteral("Opacity"), 0, 1, 0.05, 14);
//     connect(opacity, &PSlider::valueChanged, ...);
class PSlider : public QWidget {
    Q_OBJECT
public:
    PSlider(const QString& label, double lower, double upper, std::optional<double> step, qreal thumb,
            QWidget* parent = nullptr);

    double value() const { return value_; }
    // Shown clamped into the range; the value itself is kept as given.
    void setValue(double value);
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    std::optional<double> step() const { return step_; }
    qreal thumb() const { return thumb_; }
    bool isDragging() const { return dragging_; }

    // The geometry for a width w: track length max(1, w - thumb), the
    // fraction of the value clamped to 0...1 (a range of one value divides
    // by the smallest double instead of zero).
    static qreal trackLength(qreal width, qreal thumb);
    static double fraction(double value, double lower, double upper);
    // The value a fraction g sets: lower + g x span, snapped to the step,
    // clamped into the range.
    static double valueAt(double g, double lower, double upper, std::optional<double> step);
    // The whole percentage of a fraction, halves away from zero.
    static long long percent(double fraction);

    QSize sizeHint() const override { return {160, 18}; }
    QSize minimumSizeHint() const override { return {40, 18}; }

public slots:
    void increment();
    void decrement();

signals:
    // The user moved the value (not sent for setValue).
    void valueChanged(double value);
    // true when a drag starts, false when it ends.
    void editingChanged(bool editing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void dragTo(qreal x);
    void apply(double value);
    void updateAccessibleValue();

    double lower_;
    double upper_;
    std::optional<double> step_;
    qreal thumb_;
    double value_;
    bool dragging_ = false;
};

}  // namespace pelmar
