#pragma once

#include <QPoint>
#include <QWidget>

namespace pelmar {

// A dotted grip that drags its window, for panels that cannot be moved by
// their background.
class DragHandle : public QWidget {
    Q_OBJECT
public:
    explicit DragHandle(QWidget* parent = nullptr);

    // Centres of the eight dots for a bounds rectangle: four columns 6 pt
    // apart and two rows 5 pt apart around its middle.
    static QList<QPointF> dotCentres(const QRectF& bounds);

    QSize sizeHint() const override { return QSize(28, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Set when the window manager could not take the drag over.
    bool draggingByHand_ = false;
    QPoint grabOffset_;
};

}  // namespace pelmar
