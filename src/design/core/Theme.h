#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <array>
#include <filesystem>

class QPainter;

// Brand colours, system-font text styles, inks and fills for dark glass, the
// glass grain, and the program's mark: a square of four rounded corner
// brackets, drawn as the small tile mark, the application icon and the tray
// icon. Every value is made once on first use and lives for the process.
namespace pelmar::Theme {

const QColor& accent();      // #7DB394, the one accent colour (Palette::green() is this object)
const QColor& markInk();     // #FAFAFA, the plain brackets of the application icon
const QColor& markCanvas();  // #0A0A0A, the application icon's rounded square

// A text style in the system font. Sizes are design points: device-independent
// pixels, as everywhere else in the interface.
struct TextStyle {
    qreal size;
    QFont::Weight weight;
    QFont font() const;
    bool operator==(const TextStyle&) const = default;
};

namespace Font {
inline constexpr TextStyle title{13, QFont::DemiBold};
inline constexpr TextStyle body{12, QFont::Medium};
inline constexpr TextStyle label{11, QFont::DemiBold};
inline constexpr TextStyle caption{11, QFont::Medium};
inline constexpr TextStyle section{10, QFont::DemiBold};
}  // namespace Font

// Text colours on dark glass: white at falling alphas.
namespace Ink {
const QColor& secondary();   // white 0.85
const QColor& tertiary();    // white 0.6
const QColor& quaternary();  // white 0.4
}  // namespace Ink

namespace Fill {
const QColor& subtle();      // white 0.05
const QColor& card();        // white 0.07
const QColor& cellStroke();  // white 0.16
const QColor& cardStroke();  // white 0.22
const QColor& scrim();       // black 0.62, behind the file action bar
}  // namespace Fill

// 128 x 128 opaque grey pixels of independent random levels, made once per
// process from a fixed seed (the same in every run). Tiled under glass as
// its grain.
const QImage& grainTile();

// The three renderings of the mark share one geometry with different
// proportions (fractions of the side).
struct MarkStyle {
    qreal margin;
    qreal arm;
    qreal lineWidth;
    qreal radius;
};
inline constexpr MarkStyle iconMark{154.0 / 1024, 155.0 / 1024, 102.0 / 1024, 30.0 / 1024};
inline constexpr MarkStyle statusOutlined{0.1, 0.16, 0.135, 0.02};
inline constexpr MarkStyle statusFilled{0.1, 0.3, 0.135, 0.06};

// The four bracket paths (top left, top right, bottom left, bottom right) in a
// square of side `side` whose y axis points up, as the geometry is written.
std::array<QPainterPath, 4> markPaths(qreal side, const MarkStyle& style);

// Strokes the mark into the square (0, 0, side, side) of the painter's current
// coordinates (y down): brackets 1-3 in `plain`, the bottom-right one in `fourth`.
void drawMark(QPainter& painter, qreal side, const MarkStyle& style, const QColor& plain,
              const QColor& fourth);

// The small mark of tiles and drop targets: brackets in the light label colour
// of dark glass (Ink::secondary) with the accent one, `size` points at
// `devicePixelRatio` pixels per point.
QImage tileImage(qreal size, qreal devicePixelRatio = 1.0);

// The application icon: size x size pixels (size truncated), a dark rounded
// square carrying the mark. Null when the bitmap cannot be made.
QImage iconImage(qreal size);
// The same icon drawn into (0, 0, size, size) of any painter (an SVG too).
void drawIcon(QPainter& painter, qreal size);

// Writes the 1024-pixel application icon as PNG, replacing an existing file.
// False on any failure (a missing folder included); nothing is reported.
bool exportIcon(const std::filesystem::path& path);

// The tray icon: black brackets on transparent, `size` points backed by
// 2 x size pixels (device pixel ratio 2). It is a mask image: the tray colours
// it for its background (QIcon::setIsMask). Null when the bitmap cannot be made.
QImage statusImage(qreal size, bool filled);

// The image with `color` painted over it wherever it is opaque; transparent
// pixels stay transparent.
QImage tinted(const QImage& image, const QColor& color);

}  // namespace pelmar::Theme

namespace pelmar {

// Adds to `path` an arc of `radius` tangent to the line from the current point
// to `corner` and to the line from `corner` to `end`, preceded by the straight
// line up to the arc's first tangent point. Degenerate input (collinear points,
// no radius) adds a straight line to `corner`. QPainterPath has no such call.
void addArcToPoint(QPainterPath& path, QPointF corner, QPointF end, qreal radius);

}  // namespace pelmar
