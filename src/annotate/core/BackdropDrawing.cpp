// Drawing and rendering a backdrop, the "Auto" colour, the sample screenshot
// and the self-test.
#include "annotate/core/Backdrop.h"

#include "annotate/core/GaussianBlur.h"
#include "design/core/Theme.h"
#include "shell/core/PngEncoder.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <cmath>
#include <cstdio>

namespace pelmar {

namespace {

// What the painter can reach, in device pixels, and how to get there.
struct DeviceView {
    QTransform toDevice;
    QRectF visible;
};

// What the painter applies after its world and view transforms: the pixel
// ratio, and the offset of a widget rendered inside its window by
// QWidget::grab or render.
QTransform afterWorld(QPainter& painter) {
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(QTransform());
    const QTransform after = painter.deviceTransform();
    painter.restore();
    return after;
}

DeviceView deviceView(QPainter& painter) {
    const QPaintDevice* device = painter.device();
    DeviceView view;
    view.toDevice = painter.deviceTransform();
    // The device's own rectangle where it lands (generous for images with a
    // pixel ratio: their width is already in pixels).
    view.visible = afterWorld(painter).mapRect(QRectF(0, 0, device->width(), device->height()));
    if (painter.hasClipping()) view.visible &= view.toDevice.mapRect(painter.clipBoundingRect());
    if (const QPaintEngine* engine = painter.paintEngine(); engine && !engine->systemClip().isEmpty())
        view.visible &= QRectF(engine->systemClip().boundingRect());
    return view;
}

// Draws `image` into `target`, a rectangle in device pixels: what the
// painter applies after its world transform is undone, so the target is
// neither scaled nor moved twice.
void drawOnDevice(QPainter& painter, const QRectF& target, const QImage& image) {
    const QTransform undo = afterWorld(painter).inverted();
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(undo);
    painter.drawImage(target, image);
    painter.restore();
}

}  // namespace

void Backdrop::fill(const std::optional<Preset>& preset, QPainter& painter, const QRectF& rect) {
    if (!preset || preset->colors.isEmpty()) return;
    if (preset->colors.size() == 1) {
        painter.fillRect(rect, preset->colors.front().toRgb());
        return;
    }
    const double theta = preset->angle * M_PI / 180;
    const double dx = std::cos(theta) * rect.width() / 2, dy = std::sin(theta) * rect.height() / 2;
    // The angle turns from +x towards +y of y-up drawing; y points down here.
    QLinearGradient gradient(rect.center() + QPointF(-dx, dy), rect.center() + QPointF(dx, -dy));
    const qsizetype n = preset->colors.size();
    for (qsizetype i = 0; i < n; ++i) gradient.setColorAt(double(i) / double(n - 1), preset->colors[i].toRgb());
    gradient.setSpread(QGradient::PadSpread);
    painter.fillRect(rect, gradient);
}

namespace {

// The soft shadow of `outline` moved by `offset`: a Gaussian of sigma blur / 2
// (user units), black at `opacity`. Rasterised only over what the device can
// show (plus the blur's reach), at a resolution where sigma is about 4 cells.
void drawShadow(QPainter& painter, const DeviceView& view, const QPainterPath& outline, QPointF offset,
                double blur, double opacity) {
    const QTransform& d = view.toDevice;
    const QPainterPath shape = d.map(outline).translated(d.map(offset) - d.map(QPointF()));
    const double sigma = blur / 2 * std::sqrt(std::abs(d.determinant()));
    const double reach = 3 * sigma + 1;
    const QRectF region = shape.boundingRect().adjusted(-reach, -reach, reach, reach);
    if ((region & view.visible).isEmpty()) return;
    const QRectF work = region & view.visible.adjusted(-reach, -reach, reach, reach);
    const double cell = std::max(1.0, sigma / 4);
    QImage mask(int(std::ceil(work.width() / cell)) + 1, int(std::ceil(work.height() / cell)) + 1,
                QImage::Format_Alpha8);
    if (mask.isNull()) return;
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(1 / cell, 1 / cell);
        p.translate(-work.topLeft());
        p.fillPath(shape, Qt::black);
    }
    GaussianBlur::blur(mask, sigma / cell);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * std::min(1.0, opacity));
    drawOnDevice(painter, QRectF(work.topLeft(), QSizeF(mask.size()) * cell), mask);
    painter.restore();
}

// The image in `rect`, clipped to `outline` with antialiased edges (a
// painter clip would be aliased), over opaque black when `underlay` (the
// shadow's caster, seen through transparent image pixels). Each edge pixel is
// covered once, so no dark or pale seam shows between image and backdrop.
void drawRounded(QPainter& painter, const DeviceView& view, const QImage& image, const QRectF& rect,
                 const QPainterPath& outline, bool underlay) {
    const QRectF onDevice = view.toDevice.mapRect(rect);
    if (view.toDevice.type() <= QTransform::TxTranslate && onDevice == QRectF(onDevice.toAlignedRect()) &&
        onDevice.size() == QSizeF(image.size())) {
        // Pixel for pixel: fill the outline with the image itself.
        if (underlay) painter.fillPath(outline, Qt::black);
        QBrush brush(image);
        brush.setTransform(QTransform::fromTranslate(rect.left(), rect.top()));
        painter.fillPath(outline, brush);
        return;
    }
    // Scaled or between pixels: build the visible part in a layer, then
    // erase what lies outside the outline (a texture fill would wrap at the edges).
    const QRect area = onDevice.toAlignedRect() & view.visible.toAlignedRect();
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHints(painter.renderHints());
        p.setTransform(view.toDevice * QTransform::fromTranslate(-area.left(), -area.top()));
        const double pixel = 1 / std::max(1e-9, std::sqrt(std::abs(view.toDevice.determinant())));
        const QRectF grown = rect.adjusted(-pixel, -pixel, pixel, pixel);
        if (underlay) p.fillRect(grown, Qt::black);
        // A copy stretched by a pixel under the exact one fills the partly covered edge pixels.
        p.drawImage(grown, image);
        p.drawImage(rect, image);
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(grown.adjusted(-pixel, -pixel, pixel, pixel));
        outside.addPath(outline);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillPath(outside, Qt::black);
    }
    drawOnDevice(painter, QRectF(area), layer);
}

}  // namespace

QRectF Backdrop::imageRect(QSize image, const QRectF& rect) const {
    if (image.isEmpty()) return {};
    const double w = image.width(), h = image.height();
    const QSizeF canvas(canvasSize(image));
    const double s = std::min(rect.width() / canvas.width(), rect.height() / canvas.height());
    if (!(s > 0) || !std::isfinite(s)) return {};
    QRectF ir(rect.center().x() - s * w / 2, rect.center().y() - s * h / 2, s * w, s * h);
    // An odd growth from a ratio centres the image between pixels; at scale 1
    // keep it on whole pixels rather than resample every pixel.
    if (s == 1 && rect.left() == std::floor(rect.left()) && rect.top() == std::floor(rect.top()))
        ir.moveTopLeft(QPointF(std::floor(ir.left()), std::floor(ir.top())));
    return ir;
}

QRectF Backdrop::draw(const QImage& image, QPainter& painter, const QRectF& rect) const {
    return draw(image.size(), image, painter, rect);
}

QRectF Backdrop::draw(QSize size, const QImage& image, QPainter& painter, const QRectF& rect) const {
    if (image.isNull() || !painter.isActive()) return {};
    const QRectF ir = imageRect(size, rect);
    if (ir.isEmpty()) return {};
    const double w = size.width(), h = size.height();
    const QSizeF canvas(canvasSize(size));
    const double s = std::min(rect.width() / canvas.width(), rect.height() / canvas.height());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isActive()) {
        painter.drawImage(ir, image);
        painter.restore();
        return ir;
    }
    QRectF background(QPointF(), canvas * s);
    background.moveCenter(rect.center());
    fill(preset, painter, background);

    const double longer = std::max(w, h);
    const double radius = cornerRadius * longer * s;
    QPainterPath outline;
    if (radius > 0) outline.addRoundedRect(ir, radius, radius);
    else outline.addRect(ir);
    const DeviceView view = deviceView(painter);
    if (shadow > 0) {
        const double u = padding * longer * s;
        // Downward in y-down drawing.
        drawShadow(painter, view, outline, QPointF(0, 0.22 * u * shadow), 0.55 * u * shadow, 0.32 * shadow);
    }
    // Under an opaque image the black caster would only darken the edges.
    drawRounded(painter, view, image, ir, outline, shadow > 0 && image.hasAlphaChannel());
    painter.restore();
    return ir;
}

QImage Backdrop::render(const QImage& image) const {
    if (!isActive() || image.isNull()) return image;
    const QSize size = canvasSize(image.size());
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return image;
    out.fill(Qt::transparent);
    QPainter painter(&out);
    draw(image, painter, QRectF(QPointF(), QSizeF(size)));
    return out;
}

std::optional<Backdrop::Preset> Backdrop::extracted(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    // Premultiplied values as stored, averaged by area.
    const QImage source = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                        : QImage::Format_RGB32);
    const QImage small = source.scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (small.isNull() || small.size() != QSize(8, 8)) return std::nullopt;
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < 8; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < 8; ++x) {
            r += qRed(line[x]);
            g += qGreen(line[x]);
            b += qBlue(line[x]);
        }
    }
    const QColor mean = QColor::fromRgbF(float(r / 16320), float(g / 16320), float(b / 16320));
    const double hue = std::max(0.0, double(mean.hsvHueF()));  // greys report -1
    const double t = 1.4 * mean.hsvSaturationF();
    const double saturation = t > 0.6 ? 0.48 : 0.8 * std::max(t, 0.28);
    return Preset{QStringLiteral("Auto"), {QColor::fromHsvF(float(hue), float(saturation), 0.8f)}, 0};
}

QImage Backdrop::sampleImage(QSize size) {
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    const int w = size.width(), h = size.height();
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRectF(0, 0, w, 56), QColor::fromRgb(0x1D2530));
    const int widths[] = {w - 96, w - 186, w - 276, w - 96, w - 186, w - 276};
    for (int i = 0; i < 6; ++i)
        painter.fillRect(QRectF(48, 112 + 44 * i, widths[i], 18), QColor::fromRgb(0xD5D9E0));
    painter.fillRect(QRectF(48, h - 82, 150, 34), Theme::accent());
    return image;
}

void Backdrop::selfTest(const std::optional<QString>& preview) {
    if (preview) {
        const QImage sample = sampleImage(QSize(800, 400));
        const Backdrop backdrop{presets()[3], 0.1, 0.018, 1, Ratio::wide};
        if (!sample.isNull()) {
            if (const std::optional<QByteArray> png = encodePng(backdrop.render(sample))) {
                QSaveFile file(*preview);
                if (file.open(QIODevice::WriteOnly) && file.write(*png) == png->size()) file.commit();
            }
        }
    }
    std::printf("backdrop ok\n");
    std::fflush(stdout);
}

}  // namespace pelmar
