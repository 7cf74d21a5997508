#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

class QScreen;

namespace pelmar {

struct ScreenInfo {
    QString name;                   // RandR output name, e.g. "DP-1"
    std::optional<quint32> number;  // stable number derived from the output name
    QRect geometry;                 // Qt global coordinates (device-independent pixels)
    QRect availableGeometry;        // the work area, Qt global coordinates
    qreal devicePixelRatio = 1.0;
    QScreen* screen = nullptr;      // absent for screens made up by tests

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

    // A number that stays the same for one output name across X server restarts.
    static quint32 stableNumber(const QString& outputName);
};

class FakeScreens final : public Screens {
public:
    std::vector<ScreenInfo> all() const override { return screens; }
    std::vector<ScreenInfo> screens;
};

}  // namespace pelmar
