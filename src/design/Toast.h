#pragma once

#include "design/FloatingPanel.h"

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace pelmar {

class SymbolView;
class ToastText;

// The one transient notice: a glass capsule at the bottom right of the main
// screen with a green symbol, a message and an optional detail. It slides in,
// stays for its duration (or until clicked) and slides out. Only the toast
// shown last is current; a new one sends the current one out at once.
class Toast : public FloatingPanel {
    Q_OBJECT
public:
    // Main thread. `detail` may be empty; `symbol` names a symbol image (an
    // unknown one leaves the icon slot empty). Nothing is returned or fails;
    // with no screen at all there is nowhere to show it and it is skipped.
    static void show(const QString& message, const QString& detail, const QString& symbol,
                     double duration);

    // The toast's content, laid out at its width and 32 pt high, detached from
    // any window and never shown: for the picture exports.
    static std::unique_ptr<GlassView> snapshotView(const QString& message, const QString& detail,
                                                   const QString& symbol);

    // The toast shown last and not yet dismissed, if any.
    static Toast* current();

    // The width a toast needs for its text: ceil(text width) + 47, at most 380.
    static int widthFor(const QString& message, const QString& detail);
    // Frames in screen space (bottom-left origin, y up): the resting frame 16 pt
    // inside the bottom-right corner of the visible frame, where it slides in
    // from (24 pt to the right) and where it slides out to (16 pt further right).
    static QRectF targetFrame(const QRectF& visibleFrame, int width);
    static QRectF enterFrame(const QRectF& target) { return target.translated(24, 0); }
    static QRectF leaveFrame(const QRectF& from) { return from.translated(16, 0); }

    // Whether live annotation's overlays are up, so the toast must stand
    // above them; installed by live annotation (false until then).
    static void setLiveAnnotationQuery(std::function<bool()> query);

    static constexpr int height = 32;
    static constexpr int enterMs = 450;
    static constexpr int leaveMs = 160;

    QString message() const { return message_; }
    QString detail() const { return detail_; }
    // The displayed text: the message, then two spaces and the detail.
    QString text() const;
    bool timerActive() const { return timer_.isActive(); }
    bool isLeaving() const { return leaving_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Toast();
    int configure(const QString& message, const QString& detail, const QString& symbol);
    void dismissNow();

    SymbolView* icon_;
    ToastText* messageLabel_;
    QTimer timer_;
    QString message_, detail_;
    bool leaving_ = false;
};

}  // namespace pelmar
