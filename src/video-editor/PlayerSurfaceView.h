#pragma once

#include <QPointer>
#include <QWidget>

namespace pelmar {

class PlayerSurface;

// Paints the picture of an engine's surface: the whole frame, fitted into
// the view with its proportions kept (letterboxed), over nothing. It tells
// the surface its height in device pixels, so frames come at the size they
// are shown. One per engine, made with the window and moved between parents.
class PlayerSurfaceView final : public QWidget {
    Q_OBJECT
public:
    explicit PlayerSurfaceView(PlayerSurface* surface, QWidget* parent = nullptr);

    PlayerSurface* surface() const { return surface_; }
    // The picture is clipped to a rectangle with corners of this radius.
    void setCornerRadius(double radius);
    // Where a frame of `frame` pixels goes in a view of `view` points.
    static QRectF fitted(QSizeF frame, QSizeF view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reportHeight();

    QPointer<PlayerSurface> surface_;
    double cornerRadius_ = 0;
};

}  // namespace pelmar
