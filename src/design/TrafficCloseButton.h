#pragma once

#include <QAbstractButton>

namespace pelmar {

// The round red close light of a card, 14 x 14 pt; it shows its cross while
// hovered or pressed. Connect to `clicked`.
class TrafficCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TrafficCloseButton(QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    // Whether the cross is drawn now.
    bool showsCross() const { return hovering_ || isDown(); }

    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

}  // namespace pelmar
