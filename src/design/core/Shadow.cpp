/*
 * Draws soft shadows by filling a shape into a transparent picture, blurring that and drawing it
 * at an offset. Both paint functions go through image() and blur(). paint() makes its picture anew
 * on each call, while paintRoundedRect() keeps its pictures in a cache shared by all threads.
 */
#include "design/core/Shadow.h"

#include <QCache>
#include <QPaintDevice>
#include <QPainter>
#include <cmath>
#include <mutex>
#include <vector>

namespace pelmar::Shadow {

namespace {

// One pass of a box blur over premultiplied ARGB32, horizontally or vertically.
void boxBlur(QImage& image, int radius, bool horizontal) {
    if (radius <= 0)
        return;
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // The pass writes into the image it reads from, so sums are taken from this copy; pixels
    // already overwritten must still be subtracted at their old value.
    std::vector<quint32> line(static_cast<size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = pixel(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Pixels beyond the ends count as transparent but still count in the divisor, so the
            // blur fades out at the border.
            if (i < 0 || i >= length)
                return;
            const quint32 p = line[size_t(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += sign * int((p >> (8 * c)) & 0xff);
        };
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        // A running sum makes the cost per pixel independent of the radius. With radius 1, the
        // values 0 0 255 0 0 become 0 85 85 85 0.
        for (int i = 0; i < length; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c)
                out |= quint32(std::clamp(sum[c] / window, 0, 255)) << (8 * c);
            pixel(i) = out;
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

qreal deviceScale(const QPainter& painter) {
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

struct Picture {
    QImage image;
    QPointF origin;
};

}  // namespace

void blur(QImage& image, qreal sigma) {
    // Premultiplied values let colour and alpha be averaged alike, without transparent pixels
    // tinting the edge.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this width come close to a Gaussian of `sigma`.
    const int box = std::max(1, int(std::lround(sigma * 0.9)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, box, true);
        boxBlur(image, box, false);
    }
}

// The blurred fill of `shape` in `color`, at `scale` pixels per point, with
// its device pixel ratio set; `origin` receives where its top-left corner
// goes in the shape's coordinates.
static QImage image(const QPainterPath& shape, const QColor& color, qreal radius, qreal scale, QPointF* origin) {
    const qreal margin = reach(radius);
    const QRectF area = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    if (origin)
        *origin = area.topLeft();
    QImage picture((area.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return picture;
    // A new QImage has undefined contents.
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before blur() touches the pixels.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(-area.topLeft());
        p.fillPath(shape, color);
    }
    // The blur works in pixels: a radius of 20 at scale 2 becomes a sigma of 20.
    if (radius > 0)
        blur(picture, radius / 2 * scale);
    // Set only now, as a painter on an image with a ratio of 2 would apply that scale on top of
    // its own.
    picture.setDevicePixelRatio(scale);
    return picture;
}

void paint(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius, QPointF offset) {
    if (color.alpha() == 0)
        return;
    QPointF origin;
    const QImage picture = image(shape, color, radius, deviceScale(painter), &origin);
    if (!picture.isNull())
        painter.drawImage(origin + offset, picture);
}

void paintRoundedRect(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color,
                      qreal radius, QPointF offset) {
    if (color.alpha() == 0 || rect.isEmpty())
        return;
    const qreal scale = deviceScale(painter);
    // Position and offset are left out, so equal rectangles in different places share one picture;
    // the scale is in, so each display density gets its own.
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(cornerRadius)
                            .arg(color.rgba())
                            .arg(radius)
                            .arg(scale);
    static std::mutex mutex;
    static QCache<QString, Picture> cache(64);
    // Held until the drawing is done, because an insertion from another thread could evict and
    // delete the picture in use.
    std::lock_guard lock(mutex);
    Picture* picture = cache.object(key);
    if (!picture) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(), rect.size()), cornerRadius, cornerRadius);
        picture = new Picture;
        picture->image = image(shape, color, radius, scale, &picture->origin);
        // The cache takes ownership. Each entry costs 1 of 64, so the new one stays and the
        // pointer remains valid below.
        cache.insert(key, picture);
    }
    if (!picture->image.isNull())
        painter.drawImage(rect.topLeft() + picture->origin + offset, picture->image);
}

}  // namespace pelmar::Shadow
