/*
 * Makes the colours, the grain and the mark in its several renderings. The mark's geometry comes
 * from markPaths(), which rounds each bracket's corner with addArcToPoint(); drawMark() turns it
 * upright and strokes it, and the icon, tile and tray pictures all go through drawMark(). Colours
 * and grain are function-local statics, built on the first call and then returned by reference.
 */
#include "design/core/Theme.h"

#include "design/core/DesignResources.h"
#include "design/core/Typeface.h"

#include <QFontDatabase>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <cmath>
#include <numbers>

namespace pelmar {

namespace {

QColor whiteAlpha(float alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }

qreal length(QPointF v) { return std::hypot(v.x(), v.y()); }

// Angle of `p` around `centre` as QPainterPath::arcTo counts it: degrees,
// counter-clockwise on screen (y down), zero at three o'clock.
qreal arcAngle(QPointF centre, QPointF p) {
    // The y difference is negated because y grows downwards on screen: a point straight above the
    // centre gives 90, not -90.
    return std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180.0 / std::numbers::pi;
}

}  // namespace

void addArcToPoint(QPainterPath& path, QPointF corner, QPointF end, qreal radius) {
    // An empty path has no current point to come from, so the corner becomes its start and nothing
    // is drawn yet.
    if (path.elementCount() == 0) {
        path.moveTo(corner);
        return;
    }
    const QPointF start = path.currentPosition();
    const QPointF v1 = start - corner;
    const QPointF v2 = end - corner;
    const qreal l1 = length(v1);
    const qreal l2 = length(v2);
    constexpr qreal eps = 1e-9;
    // Written as a negation so that a NaN radius ends here too. The length tests keep the
    // divisions below from dividing by zero.
    if (!(radius > 0) || l1 < eps || l2 < eps) {
        path.lineTo(corner);
        return;
    }
    const QPointF u1 = v1 / l1;
    const QPointF u2 = v2 / l2;
    const qreal cross = u1.x() * u2.y() - u1.y() * u2.x();
    if (std::abs(cross) < eps) {  // the three points on one line: no corner to round
        path.lineTo(corner);
        return;
    }
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    const qreal cosTheta = std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0);
    const qreal half = std::acos(cosTheta) / 2;
    // Distance from the corner to each tangent point. For a right angle `half` is 45 degrees, so a
    // radius of 10 puts the tangent points 10 from the corner and the centre 14.14 from it along
    // the bisector.
    const qreal tangent = radius / std::tan(half);
    const QPointF t1 = corner + u1 * tangent;
    const QPointF t2 = corner + u2 * tangent;
    const QPointF bisector = (u1 + u2) / length(u1 + u2);
    const QPointF centre = corner + bisector * (radius / std::sin(half));

    path.lineTo(t1);
    const qreal a1 = arcAngle(centre, t1);
    // The difference of two angles can be a full turn off, so it is brought into (-180, 180], the
    // short way round: from 170 to -170 gives -340, which becomes 20.
    qreal sweep = arcAngle(centre, t2) - a1;
    while (sweep > 180) sweep -= 360;
    while (sweep <= -180) sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), a1, sweep);
}

namespace Theme {

const QColor& accent() {
    static const QColor c = QColor::fromRgb(125, 179, 148);
    return c;
}

const QColor& markInk() {
    static const QColor c = QColor::fromRgb(250, 250, 250);
    return c;
}

const QColor& markCanvas() {
    static const QColor c = QColor::fromRgb(10, 10, 10);
    return c;
}

QFont TextStyle::font() const {
    QFont f = guiAvailable() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont();
    // Design sizes are pixels at 96 dpi: a size of 12 becomes 9 points.
    f.setPointSizeF(Typeface::pointSize(size));
    f.setWeight(weight);
    return f;
}

namespace Ink {
const QColor& secondary() { static const QColor c = whiteAlpha(0.85f); return c; }
const QColor& tertiary() { static const QColor c = whiteAlpha(0.6f); return c; }
const QColor& quaternary() { static const QColor c = whiteAlpha(0.4f); return c; }
}  // namespace Ink

namespace Fill {
const QColor& subtle() { static const QColor c = whiteAlpha(0.05f); return c; }
const QColor& card() { static const QColor c = whiteAlpha(0.07f); return c; }
const QColor& cellStroke() { static const QColor c = whiteAlpha(0.16f); return c; }
const QColor& cardStroke() { static const QColor c = whiteAlpha(0.22f); return c; }
const QColor& scrim() { static const QColor c = QColor::fromRgbF(0, 0, 0, 0.62f); return c; }
}  // namespace Fill

const QImage& grainTile() {
    static const QImage tile = [] {
        // This format fixes the byte order as red, green, blue, alpha on every machine, so the
        // loop can write bytes by index.
        QImage image(128, 128, QImage::Format_RGBA8888);
        if (image.isNull())
            return QImage();
        // The same noise in every run, so pictures of the program repeat exactly.
        QRandomGenerator random(0x67726169u);
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                const auto v = static_cast<uchar>(random.generate() & 0xFF);
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                row[4 * x + 3] = 255;
            }
        }
        return image;
    }();
    return tile;
}

std::array<QPainterPath, 4> markPaths(qreal side, const MarkStyle& style) {
    const qreal m = style.margin * side;
    const qreal arm = style.arm * side;
    const qreal w = style.lineWidth * side;
    const qreal r = style.radius * side;
    // The pen is centred on the path, so half its width is added to the margin to keep the
    // stroke's outer edge on it. iconMark at side 1024 gives lo = 154 + 51 = 205 and hi = 819.
    const qreal lo = m + w / 2;
    const qreal hi = side - m - w / 2;
    struct Bracket {
        QPointF start, corner, end;
    };
    const Bracket brackets[4] = {
        {{lo + arm, hi}, {lo, hi}, {lo, hi - arm}},  // top left
        {{hi - arm, hi}, {hi, hi}, {hi, hi - arm}},  // top right
        {{lo + arm, lo}, {lo, lo}, {lo, lo + arm}},  // bottom left
        {{hi - arm, lo}, {hi, lo}, {hi, lo + arm}},  // bottom right
    };
    std::array<QPainterPath, 4> paths;
    for (int i = 0; i < 4; ++i) {
        // addArcToPoint() starts from the path's current point, so the bracket's start has to be
        // set before it is called.
        paths[i].moveTo(brackets[i].start);
        addArcToPoint(paths[i], brackets[i].corner, brackets[i].end, r);
        paths[i].lineTo(brackets[i].end);
    }
    return paths;
}

void drawMark(QPainter& painter, qreal side, const MarkStyle& style, const QColor& plain,
              const QColor& fourth) {
    const auto paths = markPaths(side, style);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The geometry is written with y up; flip once here.
    painter.translate(0, side);
    // Together with the translation this maps y to side - y, so the brackets named top land at the
    // top.
    painter.scale(1, -1);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        // Index 3 is the bottom-right bracket in the order markPaths() returns.
        QPen pen(i == 3 ? fourth : plain, style.lineWidth * side, Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(paths[i]);
    }
    painter.restore();
}

QImage tileImage(qreal size, qreal devicePixelRatio) {
    // Rounded up so that a fractional size still fits: 18 points at a ratio of 1.25 are 22.5
    // pixels and get 23.
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    if (pixels <= 0)
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    // Set before the painter opens, which then works in points; that is why drawMark() is given
    // `size` and not `pixels`.
    image.setDevicePixelRatio(devicePixelRatio);
    // The mark sits on dark glass, whose label colour is light whatever the
    // desktop's own palette says.
    QPainter painter(&image);
    drawMark(painter, size, iconMark, Ink::secondary(), accent());
    return image;
}

QImage iconImage(qreal size) {
    const int n = static_cast<int>(size);
    if (n <= 0)
        return {};
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawIcon(painter, size);
    return image;
}

void drawIcon(QPainter& painter, qreal size) {
    painter.save();
    // Empty border round the dark square: at size 1000 it is 98 a side, leaving a square of 804.
    // The corner radius is a share of the full size, here 180.
    const qreal d = 0.098 * size;
    const qreal side = size - 2 * d;
    QPainterPath canvas;
    canvas.setFillRule(Qt::WindingFill);
    canvas.addRoundedRect(QRectF(d, d, side, side), 0.18 * size, 0.18 * size);
    painter.fillPath(canvas, markCanvas());
    // The mark is laid out inside the dark square, so its own margin adds to the border.
    painter.translate(d, d);
    drawMark(painter, side, iconMark, markInk(), accent());
    painter.restore();
}

bool exportIcon(const std::filesystem::path& path) {
    if (path.empty() || !path.has_filename())
        return false;
    std::error_code error;
    // A bare file name has no parent path and is written to the current directory.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // The overload with an error code reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_directory(folder, error))
        return false;
    const QImage image = iconImage(1024);
    if (image.isNull())
        return false;
    return image.save(QString::fromStdString(path.string()), "PNG");
}

QImage statusImage(qreal size, bool filled) {
    const int g = static_cast<int>(2 * size);
    if (g <= 0)
        return {};
    QImage image(g, g, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        // The ratio is still 1 while this painter is open, so the mark is drawn in pixels with
        // side `g`. The block closes the painter before the ratio changes.
        QPainter painter(&image);
        drawMark(painter, g, filled ? statusFilled : statusOutlined, Qt::black, Qt::black);
    }
    image.setDevicePixelRatio(2);
    return image;
}

QImage tinted(const QImage& image, const QColor& color) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    QPainter painter(&out);
    // SourceAtop keeps the alpha already in the picture, so antialiased edges stay soft and clear
    // pixels stay clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // The size is in pixels while the painter counts in points, so at a ratio of 2 the rectangle
    // is larger than the picture and the excess is clipped.
    painter.fillRect(QRectF(0, 0, out.width(), out.height()), color);
    return out;
}

}  // namespace Theme
}  // namespace pelmar
