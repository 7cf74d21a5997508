#pragma once

#include <QObject>
#include <QPoint>
#include <optional>

class QWidget;

namespace pelmar {

// Moves a window by a left-button drag on its background (presses that no
// control took): through the window manager when it offers that, else by
// following the pointer.
class BackgroundDrag : public QObject {
    Q_OBJECT
public:
    // Watches `background`'s mouse presses; owned by it.
    static void install(QWidget* background);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit BackgroundDrag(QWidget* background);

    QWidget* background_;
    std::optional<QPoint> from_;
};

}  // namespace pelmar
