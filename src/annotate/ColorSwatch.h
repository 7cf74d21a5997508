#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace pelmar {

// The toolbar's ink button: a 14 pt dot of its colour, ringed in white when
// selected. A press picks it.
class ColorSwatch : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{22, 34};

    ColorSwatch(const QColor& color, std::function<void()> onPick, QWidget* parent = nullptr);

    const QColor& color() const { return color_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor color_;
    std::function<void()> onPick_;
    bool selected_ = false;
};

}  // namespace pelmar
