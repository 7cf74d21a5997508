#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;
class QScreen;

namespace pelmar {

struct ScreenInfo {
    QString name;                   // RandR output name, e.g. "DP-1"
    std::optional<quint32> number;  // stable number derived from the output name
    QRect geometry;                 // Qt global coordinates (device-independent pixels)
    QRect availableGeometry;        // the work area, Qt global coordinates
    qreal devicePixelRatio = 1.0;
    QScreen* screen = nullptr;      // absent for screens made up by tests
    // A notch in the top edge shows as two top areas left and right of it
    // and a top inset as deep as it (Qt global coordinates). Linux screens
    // have none; the primary one gets a virtual notch (`addVirtualNotch`).
    std::optional<QRectF> auxiliaryTopLeftArea = std::nullopt;
    std::optional<QRectF> auxiliaryTopRightArea = std::nullopt;
    qreal safeAreaTop = 0;

    bool operator==(const ScreenInfo&) const = default;
};

// The displays, primary first. Geometry code written in the bottom-left
// "screen space" (origin at the primary screen's bottom-left corner, y up)
// converts to and from Qt's global coordinates (top-left, y down) only here.
class Screens {
public:
    virtual ~Screens() = default;
    virtual std::vector<ScreenInfo> all() const = 0;

    static const Screens& shared();
    // Tests install a fake; nullptr restores the Linux provider.
    static void install(const Screens* provider);

    // `primary` is the primary screen's geometry in Qt global coordinates.
    static QPointF toScreenSpace(QPointF qt, const QRectF& primary);
    static QPointF fromScreenSpace(QPointF p, const QRectF& primary);
    static QRectF toScreenSpace(const QRectF& qt, const QRectF& primary);
    static QRectF fromScreenSpace(const QRectF& r, const QRectF& primary);

    // A Qt global rectangle in X root device pixels, scaled by the ratio of
    // the screen it overlaps most (Qt keeps each screen's native origin).
    static QRect toDevicePixels(const QRectF& qt, const std::vector<ScreenInfo>& screens);

    // A number that stays the same for one output name across X server restarts.
    static quint32 stableNumber(const QString& outputName);

    // Gives the screen named `primary` a virtual notch: 185 points wide,
    // centred in its top edge, as deep as the space above its work area and
    // at least 24 points, so the shelf rests where it would without one.
    static void addVirtualNotch(std::vector<ScreenInfo>& screens, const QString& primary);
    static constexpr qreal virtualNotchWidth = 185;
};

// QScreens matched to their RandR outputs, the primary one with a virtual
// notch unless the stored Boolean "virtualNotch" is false (read at every
// refresh). Called on the GUI thread it reads
// the screens afresh and keeps the result; other threads get the result last
// read there (kept current by Qt's screen signals), since QScreen is not
// meant to be read off the GUI thread.
class LinuxScreens final : public Screens {
public:
    LinuxScreens();
    ~LinuxScreens() override;
    std::vector<ScreenInfo> all() const override;

private:
    void watch() const;
    std::vector<ScreenInfo> refresh() const;

    mutable std::mutex mutex_;
    mutable std::optional<std::vector<ScreenInfo>> snapshot_;
    mutable std::unique_ptr<QObject> watcher_;  // bounds the signal connections
};

class FakeScreens final : public Screens {
public:
    std::vector<ScreenInfo> all() const override { return screens; }
    std::vector<ScreenInfo> screens;
};

}  // namespace pelmar
