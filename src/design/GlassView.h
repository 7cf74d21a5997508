#pragma once

#include <QColor>
#include <QWidget>

namespace pelmar {

// The two glass materials of the interface: the darker heads-up-display glass
// of toasts and tooltips, and the glass under every other panel.
enum class GlassMaterial { hudWindow = 13, underWindowBackground = 21 };

// The program's glass look, painted by hand (there is no compositor blur to
// ask for on X11): a dark translucent base for the material, a faint tint, a
// vertical sheen, a film of grain and a bright rim along the top, inside a
// rounded outline. It always takes the dark look, whatever the desktop theme.
// Content added as children is laid out by the owner.
class GlassView : public QWidget {
    Q_OBJECT
public:
    explicit GlassView(qreal radius, GlassMaterial material, QWidget* parent = nullptr);

    qreal radius() const { return radius_; }
    GlassMaterial material() const { return material_; }

    // The 1 pt outline under the rim; white at 0.11 unless a panel changes it.
    QColor borderColor() const { return border_; }
    void setBorderColor(const QColor& color);

    // Paints the glass into `rect` of any painter (panels, snapshots).
    static void paintGlass(QPainter& painter, const QRectF& rect, qreal radius,
                           GlassMaterial material, const QColor& border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    GlassMaterial material_;
    QColor border_;
};

// Glass behind one content widget, sized to that content.
class GlassSurface : public GlassView {
    Q_OBJECT
public:
    GlassSurface(qreal radius, GlassMaterial material, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

}  // namespace pelmar
