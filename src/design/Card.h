#pragma once

#include <QWidget>

namespace pelmar {

// A content card: the caller's content on a surface-100 rounded rectangle of
// `radius` with a 1 pt hairline edge inside it. No padding of its own: give
// it a layout and pad that.
//
//     auto* card = new Card(12);
//     auto* rows = new QVBoxLayout(card);
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(qreal radius, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }

    static void paint(QPainter& painter, const QRectF& rect, qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};

}  // namespace pelmar
