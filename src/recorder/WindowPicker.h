#pragma once

#include "recorder/core/WindowPicking.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace pelmar {

class WindowPickerView;

// Asks for the window to record: every screen is dimmed (a frozen picture of
// it without a compositor), the window under the pointer is cut out of the
// dimming, outlined in green and labelled with its application's name and
// "Click to record"; a click picks it, Escape cancels. The owner closes it.
// Main thread.
class WindowPicker final {
public:
    // `windows`: the candidates, front first; by default the display's.
    WindowPicker(std::function<void(quint32)> onPick, std::function<void()> onCancel,
                 std::optional<std::vector<WindowPicking::PickableWindow>> windows = std::nullopt);
    ~WindowPicker();
    WindowPicker(const WindowPicker&) = delete;
    WindowPicker& operator=(const WindowPicker&) = delete;

    void close();

    // The display's candidate windows now.
    static std::vector<WindowPicking::PickableWindow> pickableWindows();

    const std::vector<QPointer<WindowPickerView>>& panels() const { return panels_; }

private:
    std::vector<QPointer<WindowPickerView>> panels_;
};

// One screen's overlay.
class WindowPickerView final : public QWidget {
    Q_OBJECT
public:
    WindowPickerView(const QRect& screen, std::vector<WindowPicking::PickableWindow> windows, QImage backdrop,
                     std::function<void(quint32)> onPick, std::function<void()> onCancel);

    // Hit-tests at a global point; redraws only when the hovered window changes.
    void hover(QPoint global);
    std::optional<WindowPicking::PickableWindow> hovered() const { return hovered_; }
    int redraws() const { return redraws_; }
    void grabKeys();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::vector<WindowPicking::PickableWindow> windows_;
    QImage backdrop_;
    std::function<void(quint32)> onPick_;
    std::function<void()> onCancel_;
    std::optional<WindowPicking::PickableWindow> hovered_;
    int redraws_ = 0;
};

}  // namespace pelmar
