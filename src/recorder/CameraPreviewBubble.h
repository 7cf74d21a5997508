#pragma once

#include "design/FloatingPanel.h"
#include "platform/Screens.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace pelmar {

// The round floating panel in the lower right of a screen that shows the
// chosen camera live, from the set-up until the take ends. Its pictures come
// from the camera's shared capture (CameraFeeds), the one the recorder
// records, so both can have the camera at once. Like every floating panel it
// is left out of screen captures and recordings.
class CameraPreviewBubble final : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int side = 228;     // points
    static constexpr int rightMargin = 28;
    static constexpr int bottomMargin = 96;

    enum class Failure { missing, unusable };
    // "No camera is connected." / "pelmar cannot read that camera."
    static QString describe(Failure failure);

    // Opens the camera and shows the bubble on `screen`; or the sentence of
    // why it cannot.
    static std::expected<std::unique_ptr<CameraPreviewBubble>, QString> open(const std::optional<QString>& deviceID,
                                                                           const ScreenInfo& screen);
    ~CameraPreviewBubble() override;

    const QString& deviceID() const { return deviceID_; }
    // Stops the camera for this bubble and hides it, fading out when animated.
    void hide(bool animated);

    // The bubble's frame in screen space (bottom-left origin) for a screen's
    // visible frame there: 28 pt from its right edge, 96 pt above its bottom.
    static QRectF frameIn(const QRectF& visibleFrame);

    // The last picture shown, for tests.
    QImage picture() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    CameraPreviewBubble(QString deviceID);
    void showPicture(QImage picture);

    QString deviceID_;
    QWidget* view_ = nullptr;  // the picture over the glass, cut to a circle
    std::unique_ptr<QObject> feed_;
    // The picture waiting for the main thread; a newer one replaces it.
    struct Pending {
        std::mutex mutex;
        QImage picture;
        bool posted = false;
    };
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    QImage shown_;
    std::optional<QPoint> dragOffset_;
};

}  // namespace pelmar
