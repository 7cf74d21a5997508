/*
 * Shows a camera live in a round floating panel that can be dragged. open builds the bubble,
 * subscribes to the camera's feed, places the panel and presents it. Each picture is scaled on the
 * camera's thread and left in a shared slot, from which one queued call on the application's
 * thread takes the newest and gives it to showPicture. The feed token kept in the bubble holds the
 * subscription, and hide drops it.
 */
#include "recorder/CameraPreviewBubble.h"

#include "design/core/Palette.h"
#include "recorder/CameraFeeds.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace pelmar {

QString CameraPreviewBubble::describe(Failure failure) {
    switch (failure) {
    case Failure::missing: return QStringLiteral("No camera is connected.");
    case Failure::unusable: return QStringLiteral("pelmar cannot read that camera.");
    }
    return {};
}

// Works in the panel's screen space, not Qt's: open converts the visible frame before the call and
// the result back after it.
QRectF CameraPreviewBubble::frameIn(const QRectF& visibleFrame) {
    return {visibleFrame.x() + visibleFrame.width() - side - rightMargin, visibleFrame.y() + bottomMargin, double(side),
            double(side)};
}

namespace {

// The camera's picture filling the bubble (cropped, never letter-boxed),
// inside a 2 pt rim.
class BubblePicture final : public QWidget {
public:
    BubblePicture(QWidget* parent, const QImage& picture) : QWidget(parent), picture_(picture) {
        setAttribute(Qt::WA_TransparentForMouseEvents);  // drags belong to the bubble
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Half of the 2-wide pen falls on each side of the line, so an inset of 1 keeps the rim
        // whole: in a widget 100 wide the line runs from 1 to 99 and the stroke from 0 to 100.
        const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (!picture_.isNull()) {
            QPainterPath circle;
            circle.addEllipse(QRectF(rect()));
            p.setClipPath(circle);
            p.drawImage(QRectF(rect()), picture_);
            // The rim reaches the edge of the clip circle, so it is drawn without the clip.
            p.setClipping(false);
        }
        p.setPen(QPen(Palette::hairlineStrong(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(bounds);
    }

private:
    // Refers to the bubble's shown_, so a new picture needs only an update here, and the image
    // must stay in place as long as this widget paints.
    const QImage& picture_;
};

}  // namespace

CameraPreviewBubble::CameraPreviewBubble(QString deviceID)
    : FloatingPanel(QSize(side, side), side / 2.0, GlassMaterial::underWindowBackground), deviceID_(std::move(deviceID)) {
    setLevel(1001);
    setWindowTitle(QStringLiteral("Camera"));
    view_ = new BubblePicture(glass(), shown_);
    view_->setGeometry(glass()->rect());
}

CameraPreviewBubble::~CameraPreviewBubble() = default;

std::expected<std::unique_ptr<CameraPreviewBubble>, QString> CameraPreviewBubble::open(
    const std::optional<QString>& deviceID, const ScreenInfo& screen) {
    if (!deviceID) return std::unexpected(describe(Failure::missing));
    std::unique_ptr<CameraPreviewBubble> bubble(new CameraPreviewBubble(*deviceID));
    // Pictures are scaled to device pixels: a ratio of 2 asks for twice `side` each way. A ratio
    // of zero or less counts as 1.
    const qreal ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1.0;
    const QSize pixels = QSize(side, side) * ratio;
    // The camera's thread learns from this weak pointer that the bubble is gone; `self` is tested
    // only in the queued call, on the thread the widget belongs to.
    std::weak_ptr<Pending> pending = bubble->pending_;
    QPointer<CameraPreviewBubble> self(bubble.get());
    // Pictures come on the camera's thread: each is scaled there, and only
    // the newest waits for the main thread.
    auto watched = CameraFeeds::shared().subscribe(
        *deviceID,
        [pending, self, pixels](std::shared_ptr<const CameraFrame> frame, MediaTime) {
            const std::shared_ptr<Pending> p = pending.lock();
            if (!p) return;
            QImage picture = frame->filled(pixels);
            std::lock_guard lock(p->mutex);
            p->picture = std::move(picture);
            // A call already queued will take this newer picture: if three arrive before it runs,
            // it runs once and shows the third.
            if (p->posted) return;
            p->posted = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [p, self] {
                    QImage next;
                    {
                        std::lock_guard l(p->mutex);
                        next = std::move(p->picture);
                        // Cleared under the same lock that takes the picture, so the next one to
                        // arrive queues a call of its own.
                        p->posted = false;
                    }
                    if (self) self->showPicture(std::move(next));
                },
                Qt::QueuedConnection);
        },
        {});  // a camera that goes: the set-up's device notifications replace the bubble
    // A refused permission and a failed opening both read as unusable. The bubble, not yet
    // presented, is destroyed on return.
    if (!watched)
        return std::unexpected(describe(watched.error().kind == RecorderError::Kind::deviceUnavailable ? Failure::missing
                                                                                                     : Failure::unusable));
    bubble->feed_ = std::move(watched->token);

    // In the screen's visible frame, screen space converted once.
    const QRectF visible = FloatingPanel::toScreenSpace(QRectF(screen.availableGeometry));
    bubble->setGeometry(FloatingPanel::fromScreenSpace(frameIn(visible)).toRect());
    bubble->present(true);
    return bubble;
}

void CameraPreviewBubble::hide(bool animated) {
    // Dropped before the panel goes, so the subscription does not last through an animated
    // dismissal.
    feed_.reset();
    if (animated)
        dismiss();
    else
        QWidget::hide();
}

QImage CameraPreviewBubble::picture() const { return shown_; }

void CameraPreviewBubble::showPicture(QImage picture) {
    // An empty picture leaves the last one showing.
    if (picture.isNull()) return;
    shown_ = std::move(picture);
    view_->setGeometry(glass()->rect());
    view_->update();
}

// Moved by dragging it anywhere; where it was put is not remembered.
void CameraPreviewBubble::mousePressEvent(QMouseEvent* event) {
    // The pointer's distance from the panel's corner: a press at (510, 420) on a panel at (500,
    // 400) keeps (10, 20), and a move to (610, 520) then puts the panel at (600, 500).
    if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - pos();
}

void CameraPreviewBubble::mouseMoveEvent(QMouseEvent* event) {
    // The offset of an earlier press may still be set, so the button must be held as well.
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *dragOffset_);
}

}  // namespace pelmar
