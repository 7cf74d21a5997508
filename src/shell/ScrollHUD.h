#pragma once

#include "design/FloatingPanel.h"

#include <QPointF>
#include <QRectF>
#include <functional>

class QLabel;
class QPushButton;

namespace pelmar {

class IconButton;

// The bar shown beside a scrolling capture: progress text, the button that
// asks for automatic scrolling, Finish and Cancel.
class ScrollHUD final : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr QSize kSize{360, 48};

    // `avoiding` is the captured rectangle in screen space; the bar stands
    // beside it, never over it where the screen leaves room.
    ScrollHUD(const QRectF& avoiding, bool automatic);

    std::function<void()> onDone;
    std::function<void()> onCancel;
    std::function<void()> onAllow;

    // Progress: `count` frames joined into a picture `points` tall.
    void update(qint64 count, double points);
    // The capture scrolls by itself from now on.
    void becomeAutomatic();

    QLabel* label() const { return label_; }
    QPushButton* allow() const { return allow_; }
    IconButton* finishButton() const { return finish_; }
    IconButton* cancelButton() const { return cancel_; }

    // The bar's bottom-left corner in screen space for a selection `rect` on
    // a screen whose work area is `visible` (both in screen space).
    static QPointF placement(const QRectF& rect, const QRectF& visible);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* label_;
    QPushButton* allow_;
    IconButton* finish_;
    IconButton* cancel_;
};

}  // namespace pelmar
