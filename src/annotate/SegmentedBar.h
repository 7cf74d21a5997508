#pragma once

#include <QList>
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace pelmar {

// A 34-point capsule of text segments, the chosen one a green pill with dark
// text. A press on another segment chooses and reports it; a press on the
// chosen one or on the 3-point margin does nothing.
class SegmentedBar final : public QWidget {
    Q_OBJECT
public:
    SegmentedBar(const QStringList& titles, std::function<void(int)> onChange, QWidget* parent = nullptr);

    const QStringList& titles() const { return titles_; }
    int selected() const { return selected_; }
    // Chooses without reporting.
    void setSelected(int index);
    // One rectangle per title: 28 high from y = 3, as wide as the title plus
    // 26, side by side from x = 3.
    const QList<QRectF>& cells() const { return cells_; }

    // Figtree Bold 12; `spaced` adds the titles' 0.24-point letter spacing.
    static QFont titleFont(bool spaced);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    std::function<void(int)> onChange_;
    QList<QRectF> cells_;
    int selected_ = 0;
};

}  // namespace pelmar
