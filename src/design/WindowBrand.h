#pragma once

#include <QFont>
#include <QWidget>

namespace pelmar {

// The icon-and-name mark at the top of a window: the 22 pt application icon
// and "pelmar" in Figtree ExtraBold 13 (tracking -0.13), 8 pt apart.
class WindowBrand : public QWidget {
    Q_OBJECT
public:
    explicit WindowBrand(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QFont font();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace pelmar
