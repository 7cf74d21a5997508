#pragma once

#include <QWidget>
#include <array>
#include <functional>

namespace pelmar {

// The editor toolbar's stroke thickness: three dots of growing size in an
// 82 x 26 strip, the chosen one on a faint disc. A press reports the width of
// the cell under it, also when it was already chosen.
class ThicknessPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<double, 3> widths{6, 12, 21};  // image pixels
    static constexpr std::array<double, 3> dots{4, 7, 11};     // dot diameters, points
    static constexpr int cell = 26;
    static constexpr int pitch = 28;

    explicit ThicknessPicker(std::function<void(double)> onChange, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    void setSelected(int index);

    // The entry showing a mark's width: 6 → 0, 21 → 2, any other width → 1.
    static int indexFor(double width);

    QSize sizeHint() const override { return {82, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(double)> onChange_;
    int selected_ = 1;
};

}  // namespace pelmar
