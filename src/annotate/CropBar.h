#pragma once

#include "design/GlassView.h"

#include <functional>

namespace pelmar {

class IconButton;

// The glass bar at the bottom of the canvas in crop mode: a hint, Cancel and
// Crop. Presses on its own ground stop here, never reaching the canvas.
class CropBar final : public GlassView {
    Q_OBJECT
public:
    CropBar(std::function<void()> apply, std::function<void()> cancel, QWidget* parent = nullptr);

    IconButton* cancelButton() const { return cancel_; }
    IconButton* cropButton() const { return crop_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::function<void()> onApply_;
    std::function<void()> onCancel_;
    IconButton* cancel_;
    IconButton* crop_;
};

}  // namespace pelmar
