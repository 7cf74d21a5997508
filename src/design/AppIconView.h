#pragma once

#include <QWidget>

class QPainter;

namespace pelmar {

// The drawn application icon, `size` points square (drawn at twice that for
// sharp edges on dense screens); an empty square when it cannot be drawn.
// Assistive technology skips it.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(qreal size, QWidget* parent = nullptr);
    qreal iconSize() const { return size_; }

    static void paint(QPainter& painter, const QRectF& rect);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

}  // namespace pelmar
