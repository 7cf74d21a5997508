#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace pelmar {

// The editor toolbar's six inks as dots in a 180 x 30 strip, the chosen one
// ringed in its own colour. A press near a dot chooses it and reports it,
// also when it was already chosen.
class InkSwatches final : public QWidget {
    Q_OBJECT
public:
    struct Ink {
        QColor color;
        QString name;
    };
    // Orange, Red, Yellow, Green, Blue, White.
    static const QList<Ink>& inks();
    static constexpr int pitch = 30;
    static constexpr int dot = 22;

    explicit InkSwatches(std::function<void(const QColor&)> onChange, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    // "Ink colour, " and the chosen ink's name.
    QString accessibleLabel() const;
    // The dot of ink `index`, in the strip's coordinates.
    static QRectF dotRect(int index);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(const QColor&)> onChange_;
    int selected_ = 0;
};

}  // namespace pelmar
