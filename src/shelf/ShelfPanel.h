#pragma once

#include "platform/GlobalInput.h"
#include "platform/PointerQuery.h"

#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

class ShelfView;

// The shelf's one window: it hangs from the top edge of the notched screen,
// centred on the notch, over any top panel (it bypasses the window manager),
// and hosts the shelf view. It sizes itself to what the view shows, growing
// at once and shrinking 0.8 s later, never while a drag or a press lasts;
// it tells when the pointer rests on the shelf, and notices left-button drags
// anywhere so that it is large enough for the drop before one arrives.
//
// Without a compositor the window is cut to the view's outline, so the
// transparent rest passes clicks through; X never delivers input past a
// window's bounding shape, so drops then land only on the shape. With one,
// only the input shape follows the outline, and the whole window takes
// input during drags and presses.
class ShelfPanel final : public QWidget {
    Q_OBJECT
public:
    using Files = std::vector<std::filesystem::path>;

    // Where the panel lives, in screen space (y up).
    struct Host {
        QRectF frame;    // the screen's frame
        QRectF resting;  // the shelf's resting rectangle on it
        QRectF primary;  // the primary screen's geometry, Qt's global coordinates
    };

    explicit ShelfPanel(const Host& host, QWidget* parent = nullptr);
    ~ShelfPanel() override;

    std::function<void(bool)> onHoverChanged;
    std::function<void(const Files&, std::optional<int>)> onDrop;
    std::function<void(const std::filesystem::path&)> onOpen;
    std::function<void()> onDragFinished;

    ShelfView* shelf() const { return shelf_; }
    bool dragging() const { return dragging_; }
    const Host& host() const { return host_; }
    // The window's frame in screen space.
    QRectF screenFrame() const { return frame_; }

    void setDragging(bool on);
    // Grows now if the view needs more room; a smaller frame waits for the shrink.
    void syncFrame(bool reframing);
    // The exact frame for the state now, growing or shrinking.
    void fitFrameNow();
    void scheduleShrink();
    // The hover test with its confirmation delay.
    void pointerMoved();
    // Polls the pointer while the card is open or a button is held.
    void updatePolling();
    void teardown();
    // The frame the state asks for, and the one it rests at without drags.
    QRectF wantedFrame() const;
    QRectF settledFrame() const;
    bool isPointerInside() const { return inside_; }
    bool isPolling() const { return poll_.isActive(); }
    bool shrinkPending() const { return shrinkPending_; }

    // Where the pointer is and whether a button is held; tests replace it.
    std::function<PointerState()> pointer = &queryPointer;

    static constexpr int enterMs = 220;
    static constexpr int leaveMs = 150;
    static constexpr int shrinkMs = 800;
    static constexpr int dragOffMs = 300;
    static constexpr int pollMs = 33;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setFrame(const QRectF& frame);
    void dragOn();
    void dragOff();
    void dragOffLater();
    void poll();
    bool hitTest() const;
    bool buttonsDown() const;
    void updateShape();

    Host host_;
    ShelfView* shelf_;
    QRectF frame_;
    bool dragging_ = false;
    bool inside_ = false;
    bool button1_ = false;  // the raw left button, from the desktop
    bool shrinkPending_ = false;
    bool compositor_ = true;
    bool tornDown_ = false;
    QRegion shape_;  // the last shape sent, mask or input
    bool shapeSet_ = false;
    quint64 hoverTicket_ = 0;
    quint64 shrinkTicket_ = 0;
    quint64 dragSerial_ = 0;  // moves on with each press of the left button
    std::optional<QPoint> lastPolled_;
    QTimer poll_;
    std::vector<GlobalInput::Token> watches_;
};

}  // namespace pelmar
