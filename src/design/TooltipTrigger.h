#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <optional>

class QWidget;

namespace pelmar {

// The program's own hover tooltip: a small glass capsule with the control's
// name and, where it has a shortcut, a key cap. It appears half a second
// after the pointer enters the host and goes when the pointer leaves, on any
// click or key press in the application, or when the host's window hides,
// closes, minimises or deactivates, or the application does. The trigger
// takes no clicks: it watches its host's events and lets them all through.
class TooltipTrigger final : public QObject {
    Q_OBJECT
public:
    // The one way to give a widget a tooltip. Attaching again to the same
    // widget reuses its trigger and only replaces the texts.
    static TooltipTrigger* attach(QWidget* host, const QString& label,
                                  const std::optional<QString>& key = std::nullopt);
    // The widget's trigger, if it has one.
    static TooltipTrigger* of(const QWidget* host);

    QString label() const { return label_; }
    std::optional<QString> key() const { return key_; }

    bool isWaiting() const { return timer_.isActive(); }
    // The tooltip panel while it is shown.
    QWidget* panel() const { return panel_; }

    // Where the panel goes, in screen space (bottom-left origin, y up): 6 pt
    // below the anchor, or above it when that leaves the visible frame,
    // centred and kept 4 pt inside the frame's sides (the right side last).
    static QPointF placement(const QSizeF& panel, const QRectF& anchor, const QRectF& visible);

    static constexpr int delayMs = 500;

    ~TooltipTrigger() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TooltipTrigger(QWidget* host);
    void show();
    void hide();
    void watchWindow();

    QWidget* host_;
    QString label_;
    std::optional<QString> key_;
    QTimer timer_;
    QPointer<QWidget> panel_;
    bool monitoring_ = false;
    QPointer<QWidget> window_;
};

}  // namespace pelmar
