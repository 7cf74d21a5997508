#pragma once

#include <QStringList>
#include <QWidget>

namespace pelmar {

// The step indicator of a multi-step window: one 110 pt column per step,
// 8 pt apart, each a 3 pt capsule bar over the step's title in capitals
// (Figtree Bold 11, tracking 0.66). Bars up to the current step are green,
// later ones a strong hairline; titles before the current step are soft
// green, the current one green, later ones the disabled ink. Assistive
// technology reads it as one element: "Step 2 of 3: B".
class StepBar : public QWidget {
    Q_OBJECT
public:
    StepBar(const QStringList& titles, int current, QWidget* parent = nullptr);

    QStringList titles() const { return titles_; }
    int current() const { return current_; }
    void setCurrent(int current);

    // The colours of step i for the current step.
    struct Colors {
        QColor bar;
        QColor title;
    };
    static Colors colorsFor(int index, int current);
    static QString accessibleText(const QStringList& titles, int current);

    static constexpr qreal columnWidth = 110;
    static constexpr qreal spacing = 8;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QFont titleFont();

    QStringList titles_;
    int current_;
};

}  // namespace pelmar
