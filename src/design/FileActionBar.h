#pragma once

#include <QList>
#include <QWidget>

namespace pelmar {

// A horizontal strip that gives its arranged views equal widths, centred
// vertically, on the dark scrim of the file action bar.
class ActionBar : public QWidget {
    Q_OBJECT
public:
    explicit ActionBar(QWidget* parent = nullptr);
    void addArrangedView(QWidget* view);
    QList<QWidget*> arrangedViews() const { return arranged_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void installActionBar(ActionBar*, QWidget*);
    QList<QWidget*> arranged_;
    QWidget* pinnedTo_ = nullptr;
};

// The strip of equal-width action buttons along the bottom of a shelf file cell.
namespace FileActionBar {

inline constexpr int height = 42;

// An empty bar: insets 4 pt top and bottom, 3 pt left and right, no spacing.
ActionBar* make();
// Puts the bar along the bottom of `view`, full width, 42 pt high, and keeps
// it there as the view resizes.
void install(ActionBar* bar, QWidget* view);
// Lays four buttons out in a 98 pt cell and prints (and returns) the line
// "action bar ok: cell 98.0pt, 4 buttons of 23.0x34.0pt".
QString layoutSelfTest();

// The shortest decimal that reads back as `value`, with ".0" on whole numbers.
QString formatNumber(double value);

}  // namespace FileActionBar

}  // namespace pelmar
